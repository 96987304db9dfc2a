// The settings panel's footer and model-list actions: saving, solving, the model list and the
// connection test. Network work runs on detached threads that only post to ui_queue.
#include <QComboBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/log.h"
#include "app/numbers.h"
#include "app/utf8.h"
#include "kb/knowledge.h"
#include "model/api_error.h"
#include "model/chat.h"
#include "model/hosted.h"
#include "model/models.h"
#include "model/settings.h"
#include "ui/panel_values.h"
#include "ui/settings_panel.h"
#include "ui/shell_link.h"

namespace orvik {

namespace {
// Seconds since t0 with one decimal; the steady clock keeps the figure right when the system time
// is changed during a request.
std::string secs(std::chrono::steady_clock::time_point t0) {
  return format_fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1);
}
// ApiError is tested first, so that it keeps its own name in the log even if a later test would
// match it too.
std::string kind_of(const std::exception& e) {
  if (dynamic_cast<const ApiError*>(&e)) return "ApiError";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "RuntimeError";
  return "Exception";
}
}  // namespace

// Copies every panel field into the config, writes it to disk and applies it. Each raw value goes
// through panel_value with the key's default beside it; a key without a default passes null there.
void SettingsPanel::save_panel() {
  const json& defaults = DEFAULT_CFG();
  for (const auto& [key, raw] : values()) {
    const json def = defaults.contains(key) ? defaults[key] : json();
    shell_.config()->set(key, panel_value(def, raw));
  }
  shell_.config()->save();
  shell_.start_hotkeys();
  // The setting may be stored as a boolean or as typed text, so it is compared as lower-case text.
  // "1", "true" and "да" show the card, and anything else hides it.
  const std::string show = utf8::lower(json_text(shell_.config()->value("show_status", true)));
  shell_.set_status_visible(show == "1" || show == "true" || show == "да");
  shell_.set_status("💾 Настройки сохранены");
}

void SettingsPanel::solve_from_panel() {
  save_panel();
  // Past this line the panel itself is not used: the calls go through the local reference, and the
  // timer's function holds only the queue.
  ShellLink& shell = shell_;
  shell.toggle_panel();  // out of the screen capture
  shell.set_status("⏳ Решаю через 1 с…");
  shell.later(1000, [queue = shell.queue()] { queue->post("solve"); });
}

// Asks the server in the fields for its models without saving anything: the typed address, key and
// proxy go into a private copy of the config, which the worker thread then owns alone.
void SettingsPanel::load_models() {
  auto copy = std::make_shared<Config>(shell_.config()->snapshot());
  for (const char* key : {"api_base", "api_key", "proxy"}) {
    // value_of gives null for a key that has no field, and the copy then keeps the saved value.
    const json v = value_of(key);
    if (v.is_string()) copy->set(key, utf8::strip(v.get<std::string>()));
  }
  shell_.set_status("⟳ Загружаю список моделей…");
  // Captures the config copy and the queue but not the panel, so the request may outlive the
  // panel. An exception leaving the thread would end the program, hence the catch around the whole
  // body.
  std::thread([copy, queue = shell_.queue()] {
    try {
      const std::vector<std::string> names = list_models(*copy);
      std::string first;
      // Only the first 8 names go to the log; the queue gets the full list.
      for (size_t i = 0; i < names.size() && i < 8; ++i) first += (i ? ", " : "") + names[i];
      log("моделей на сервере: " + std::to_string(names.size()) + "; первые: " + first);
      queue->post("models", names);
    } catch (const std::exception& e) {
      log("✗ список моделей: " + kind_of(e) + ": " + e.what());
      queue->post("status", std::string("❌ Не удалось получить список моделей: ") + e.what());
    }
  }).detach();
}

// Refills the list while keeping what the user typed, even if the server does not offer that name.
// Does nothing until build_pages has made the combo.
void SettingsPanel::set_models(const std::vector<std::string>& models) {
  if (!model_combo) return;
  const QString typed = model_combo->currentText();
  // clear() and addItem() change the combo's text; with signals on, each change would be written
  // to the "model" variable and overwrite the typed name.
  model_combo->blockSignals(true);
  model_combo->clear();
  for (const auto& m : models) model_combo->addItem(QString::fromStdString(m));
  model_combo->setCurrentText(typed);
  model_combo->blockSignals(false);
  shell_.set_status(models_status(models));
}

// Saves first, so the test uses what the fields show now. Depending on the config it checks the
// account or sends a one-word question to the model.
void SettingsPanel::test_connection() {
  save_panel();
  UiQueuePtr queue = shell_.queue();
  if (is_orvik(*shell_.config())) {
    if (shell_.config()->str("orvik_key").empty()) {
      shell_.show_login("");
      return;
    }
    std::thread([copy = std::make_shared<Config>(shell_.config()->snapshot()), queue] {
      queue->post("status", "🔌 Проверяю ключ и связь с Орвиком…");
      const auto t0 = std::chrono::steady_clock::now();
      try {
        const json me = orvik_me(*copy);
        const std::string s = secs(t0);
        queue->post("account", me);
        // json::value() throws on anything but an object, so another kind of reply counts as
        // having no balance and is shown as a dash.
        const json bal = me.is_object() ? me.value("balance", json()) : json();
        queue->post("status", "✅ Орвик на связи (" + s + " с). Запросов: " + (bal.is_null() ? "—" : json_text(bal)));
      } catch (const BadKey&) {
        queue->post("login", "Ключ не подошёл — введите новый из бота.");
      } catch (const std::exception& e) {
        queue->post("status", std::string("❌ ") + e.what());
      }
    }).detach();
    return;
  }
  // This shared pointer keeps the knowledge alive until the thread ends. It may be null, which is
  // reported like an empty base.
  std::shared_ptr<const Knowledge> kb = shell_.knowledge();
  std::thread([copy = std::make_shared<Config>(shell_.config()->snapshot()), queue, kb] {
    queue->post("status", "🔌 Проверяю связь…");
    const auto t0 = std::chrono::steady_clock::now();
    try {
      const json messages = json::array({{{"role", "user"}, {"content", "Ответь одним словом: ок"}}});
      const std::string reply =
          chat(copy, messages, [queue](const std::string& s) { queue->post("status", s); }, false, 10);
      const std::string s = secs(t0);
      const std::string kb_line =
          kb && !kb->chunks.empty()
              ? "📚 База знаний: " + std::to_string(kb->files.size()) + " файлов, " + std::to_string(kb->chunks.size()) +
                    " фрагментов"
              : "📚 База знаний пуста (папка knowledge не найдена)";
      queue->post("status", "✅ Связь есть (" + s + " с). Модель ответила: " + utf8::cut(utf8::strip(reply), 40) + "\n" +
                                kb_line);
    } catch (const std::exception& e) {
      queue->post("status", std::string("❌ ") + e.what());
    }
  }).detach();
}

}  // namespace orvik
