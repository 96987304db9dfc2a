// The settings panel inside a real shell: saving, start page, opening and closing, model list,
// connection test and solving from the panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStackedLayout>
#include <QPointer>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "app/paths.h"
#include "shell/app_shell.h"
#include "kb/knowledge.h"
#include "support/model_server.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/settings_panel.h"

using namespace orvik;
using orvik::test::TempDir;

namespace {

// Fixture around a whole App with a loopback model server and a scratch home. Derived fixtures
// change the start configuration through provider() and extra(); both are called from SetUp, when
// the derived object is complete, so the overrides take effect.
class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    // Both server addresses lead to the loopback server, so the custom and the hosted provider are
    // answered locally. With retries at 0 a failing request is reported after its first attempt.
    json c = {{"provider", provider()}, {"api_base", server_.url("/v1")}, {"retries", 0}, {"orvik_api", server_.url("/v1")}};
    const json more = extra();
    // Values from extra() are written last and win over the base ones with the same key.
    for (auto& [k, v] : more.items()) c[k] = v;
    test::write_file(home_.file("config.json"), c.dump());
    // The home variable and config.json must be in place by now: App starts from the stored
    // settings, and a later write would not be what these tests examine.
    init_paths();
    app_ = std::make_unique<App>();
  }
  void TearDown() override { app_.reset(); }
  virtual std::string provider() const { return "custom"; }
  virtual json extra() const { return json::object(); }
  // Opens the panel unless it is already open, since a toggle on an open panel would close it. The
  // result is null if the shell's panel is not a SettingsPanel.
  SettingsPanel* open() {
    if (!app_->panel) app_->toggle_panel();
    return dynamic_cast<SettingsPanel*>(app_->panel.data());
  }
  // Finds the visible page by comparing the stack's current widget with the widget of each known
  // page; an empty string means that none matched.
  std::string shown(SettingsPanel* p) {
    for (const auto& pg : PAGES())
      if (p->stack()->currentWidget() == p->page(pg.key)) return pg.key;
    return "";
  }
  // Members are destroyed in reverse order, so the App, declared last, goes before the server and
  // the folder it uses.
  test::ModelServer server_;
  TempDir home_;
  std::unique_ptr<App> app_;
};

// Stored values that do not fit their controls: a brightness below the slider's range, a delay
// above it and a switch written as a word. The whole number 8 checks that a slider does not turn
// an integer setting into a fraction.
class StoredValues : public Panel {
  json extra() const override {
    return {{"highlight_seconds", 8}, {"mark_brightness", 0}, {"click_delay", 15}, {"show_status", "да"}};
  }
};

// The hosted service with a key already stored, so the panel starts with an account to ask about.
class HostedPanel : public Panel {
  std::string provider() const override { return "orvik"; }
  json extra() const override { return {{"orvik_key", "ABCDEF"}}; }
};

}  // namespace

TEST_F(StoredValues, SavingConvertsEveryFieldByTheTypeOfItsDefault) {
  SettingsPanel* p = open();
  ASSERT_NE(p, nullptr);
  // Sliders start on their grid: 0 is no brightness at all, 15 is past the end of the range.
  EXPECT_DOUBLE_EQ(p->value_of("mark_brightness").get<double>(), 0.3);
  // Opening the panel has already moved the stored 15 to the end of the range, 10; nothing has
  // been saved yet.
  EXPECT_DOUBLE_EQ(p->value_of("click_delay").get<double>(), 10.0);
  struct Case {
    const char* key;
    const char* text;
    json want;
  };
  // "7.9" loses its fraction and becomes 7. Text that is no number gives the default, not the
  // stored value: retries is 0 in the file, yet "abc" yields 4. The minus in "−2" is the
  // typographic sign, not the ASCII hyphen of "-25", so it does not parse either. Plain text keeps
  // its spaces.
  const std::vector<Case> typed = {
      {"timeout", "7.9", 7},        {"retries", "abc", 4},           {"kb_chunks", "", DEFAULT_CFG()["kb_chunks"]},
      {"click_offset_x", "-25", -25}, {"monitor", "−2", DEFAULT_CFG()["monitor"]}, {"model", " m1 ", " m1 "},
      {"mouse_smooth", "True", true},
  };
  // The fields are filled first and saved once, so one save has to convert fields of different
  // types together.
  for (const auto& c : typed) p->set_text(c.key, c.text);
  p->save_panel();
  for (const auto& c : typed) EXPECT_EQ(app_->cfg->value(c.key), c.want) << c.key;
  EXPECT_EQ(app_->cfg->value("highlight_seconds"), json(8));
  // The JSON library compares 8 and 8.0 as equal, so the line above would pass for a fraction too;
  // the type needs its own check.
  EXPECT_TRUE(app_->cfg->value("highlight_seconds").is_number_integer());
  // The two corrected slider values are written by the save although nobody moved the sliders.
  EXPECT_EQ(app_->cfg->value("mark_brightness"), json(0.3));
  EXPECT_EQ(app_->cfg->value("click_delay"), json(10.0));
  EXPECT_EQ(app_->cfg->value("show_status"), json(true));  // a hand-written "да" reads as on
  EXPECT_EQ(app_->last_status(), "💾 Настройки сохранены");
  // The file holds what the map holds.
  EXPECT_EQ(json::parse(test::read_file(home_.file("config.json")))["timeout"], json(7));
}

// Our users' locale writes "1,5" in the C library; the panel's slider labels keep the point.
class CommaLocalePanel : public Panel {
  // The locale is set before the App is built, so the panel's labels are formatted under it. If
  // the locale is missing, the assertion leaves SetUp early and the test body does not run;
  // TearDown still does, and copes with an App that was not created.
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "scripts/install-deps.sh generates ru_RU.UTF-8";
    Panel::SetUp();
  }
  void TearDown() override {
    Panel::TearDown();
    // The C locale belongs to the whole process, so it is put back for the tests that follow,
    // after the App is gone.
    std::setlocale(LC_ALL, "C");
  }
  // Two sliders with different precision: 1.5 is shown with one decimal, 0.6 with two, as "0.60".
  json extra() const override { return {{"click_delay", 1.5}, {"mouse_speed", 0.6}}; }
};

TEST_F(CommaLocalePanel, SliderLabelsUseAPoint) {
  SettingsPanel* p = open();
  ASSERT_NE(p, nullptr);
  std::vector<std::string> labels;
  for (const QLabel* l : p->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
  for (const char* want : {"1.5 с", "0.60 с"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
  // Looks for a decimal comma after a zero, such as "0,60". A label with "1,5" would slip through
  // here, but then the search above would miss "1.5 с".
  for (const auto& l : labels) EXPECT_EQ(l.find("0,"), std::string::npos) << l;
}

TEST_F(Panel, ColourListAndSwatchesShareOneValue) {
  SettingsPanel* p = open();
  auto* list = p->findChild<QComboBox*>("mark_color");
  ASSERT_NE(list, nullptr);
  // Only the list is changed here. The swatch row has to follow by itself, and this colour is its
  // entry 0.
  list->setCurrentText(QString::fromUtf8("#3fd8e0 орвик"));
  EXPECT_EQ(p->value_of("mark_color"), json("#3fd8e0 орвик"));
  auto* sw = p->findChild<Swatches*>("mark_color_swatches");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->selected(), 0);
}

TEST_F(Panel, RemembersTheLastPageForTheRestOfTheRun) {
  SettingsPanel* p = open();
  EXPECT_EQ(shown(p), "main");  // own server: the main page first
  p->show_page("keys");
  // Toggling an open panel closes it. Both pointers must be null at once, without events being
  // handled in between, because open() decides by the first one whether to build a new panel.
  app_->toggle_panel();
  EXPECT_FALSE(app_->panel);
  EXPECT_FALSE(app_->panel_status);
  p = open();
  EXPECT_EQ(shown(p), "keys");
}

TEST_F(HostedPanel, OpensOnTheAccountPageFirst) { EXPECT_EQ(shown(open()), "account"); }

// "panel" switches between open and closed, while "panel_open" leaves an open panel alone and
// opens a closed one. Events posted to the queue take effect in poll(), so each post is followed
// by one.
TEST_F(Panel, PanelEventTogglesAndPanelOpenOnlyRaises) {
  app_->q->post("panel");
  app_->poll();
  ASSERT_TRUE(app_->panel);
  QWidget* first = app_->panel.data();
  app_->q->post("panel_open");
  app_->poll();
  // The same pointer shows that the window was kept, not closed and built anew.
  EXPECT_EQ(app_->panel.data(), first);
  EXPECT_TRUE(first->isVisible());
  app_->q->post("panel");
  app_->poll();
  EXPECT_FALSE(app_->panel);
  app_->q->post("panel_open");
  app_->poll();
  EXPECT_TRUE(app_->panel);
}

TEST_F(Panel, StatusLineShowsTheLastStatusFirstLine) {
  // Set before the panel exists: a new panel must take over the shell's last status, and the line
  // break must cut it to its first line.
  app_->set_status("⚠ Первая строка\nвторая");
  SettingsPanel* p = open();
  EXPECT_EQ(p->status_label->text().toStdString(), "⚠ Первая строка");
  app_->set_status("ℹ дальше");
  EXPECT_EQ(p->status_label->text().toStdString(), "ℹ дальше");
  EXPECT_TRUE(p->status_label->toolTip().isEmpty());

  // A line longer than the footer has room for ends in "…" within its width; the tooltip holds it whole.
  const std::string longer = "❌ Нет связи после 3 попыток: сервер модели не ответил вовремя";
  app_->set_status(longer);
  // The label is given time to settle before its shortened text is read.
  test::pump_events(100);
  const QString shown = p->status_label->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  // Without its last character, the ellipsis, the shown text must be an exact beginning of the
  // full status.
  EXPECT_TRUE(QString::fromStdString(longer).startsWith(shown.chopped(1))) << shown.toStdString();
  EXPECT_LE(p->status_label->fontMetrics().horizontalAdvance(shown), 260);
  EXPECT_EQ(p->status_label->toolTip().toStdString(), longer);
}

TEST_F(Panel, ModelListFillsTheDropDownAndCountsFreeModels) {
  server_.set_ollama(false);
  struct Case {
    json data;
    std::string status;
    int count;
  };
  // In the first list "a/b:free" and "openrouter/free" count as free and "x/y" does not, hence 2
  // of 3. With no free model the status leaves that clause out altogether.
  const std::vector<Case> cases = {
      {json::array({{{"id", "a/b:free"}}, {{"id", "openrouter/free"}}, {{"id", "x/y"}}}),
       "✅ Моделей: 3, бесплатных: 2 (в начале списка). Выберите модель и нажмите «Сохранить».", 3},
      {json::array({{{"id", "m1"}}, {{"id", "m2"}}, {{"id", "m3"}}}),
       "✅ Моделей: 3. Выберите модель и нажмите «Сохранить».", 3},
  };
  SettingsPanel* p = open();
  // This name is in neither list. It must stay in the field when the list is filled, and the
  // expected counts of 3 show that it is not added as an entry and that the second list replaces
  // the first.
  p->set_text("model", "typed-model");
  for (const auto& c : cases) {
    server_.set_models(c.data);
    p->load_models();
    EXPECT_TRUE(test::pump_until([&] { return app_->last_status() == c.status; }, 10000)) << app_->last_status();
    EXPECT_EQ(p->model_combo->count(), c.count);
    EXPECT_EQ(p->model_combo->currentText().toStdString(), "typed-model");
  }
}

TEST_F(Panel, ModelListFailureIsShownAndALateListIsDropped) {
  SettingsPanel* p = open();
  // The address is typed into the field and not saved by the test; loading the list has to use
  // what the field holds now.
  p->set_text("api_base", test::refused_url() + "/v1");
  p->load_models();
  EXPECT_TRUE(test::pump_until(
      [&] { return app_->last_status().rfind("❌ Не удалось получить список моделей: ", 0) == 0; }, 10000))
      << app_->last_status();
  app_->toggle_panel();
  const std::string before = app_->last_status();
  // Delivers a list as a slow worker would after the panel was closed. There is no drop-down left
  // to fill, so the status must stay as it was.
  app_->dispatch(Event{"models", json::array({"a", "b"})});
  EXPECT_EQ(app_->last_status(), before);
}

TEST_F(HostedPanel, ConnectionTestWithoutKeyOpensTheLogin) {
  // The connection test saves the fields first, so the key has to be empty in the field as well as
  // in the configuration, or the save would bring it back.
  app_->cfg->set("orvik_key", "");
  SettingsPanel* p = open();
  p->set_text("orvik_key", "");
  p->test_connection();
  EXPECT_EQ(app_->last_status(), "💾 Настройки сохранены");
  // The login is open when test_connection returns; no events are handled in between.
  EXPECT_TRUE(app_->login);
}

TEST_F(HostedPanel, ConnectionTestReportsTheBalance) {
  server_.set_me({{"balance", 5}, {"name", "Ира"}});
  SettingsPanel* p = open();
  p->test_connection();
  // Only the beginning is compared, because the text after the bracket is not fixed. The 5 looked
  // for below comes from the account reply set above.
  EXPECT_TRUE(test::pump_until([&] { return app_->last_status().rfind("✅ Орвик на связи (", 0) == 0; }, 10000))
      << app_->last_status();
  EXPECT_NE(app_->last_status().find("Запросов: 5"), std::string::npos);
}

namespace {
// An own model server, with or without course materials beside the program.
class Connection : public Panel, public ::testing::WithParamInterface<bool> {
 protected:
  // The course file and the server's behaviour are prepared before Panel::SetUp, which builds the
  // App; the solver's index must find the folder already there.
  void SetUp() override {
    if (GetParam()) {
      std::filesystem::create_directories(home_.file("knowledge"));
      test::write_file(home_.file("knowledge/lecture.md"), "# Функции управления\n\nПланирование, организация, мотивация и контроль.\n");
    }
    server_.set_ollama(false);
    Panel::SetUp();
  }
};
}  // namespace

TEST_P(Connection, AsksTheModelForOneWordAndReportsTheReplyAndTheMaterials) {
  // Whether the materials are there is told by the index the solver has loaded.
  ASSERT_TRUE(test::pump_until([&] { return app_->solver->kb() != nullptr; }, 10000));
  // An index exists without materials too, but then holds no chunks. That is why the wait is for
  // the pointer and the count is checked separately.
  const size_t chunks = app_->solver->kb()->chunks.size();
  ASSERT_EQ(chunks > 0, GetParam());
  // The blanks at both ends and the length beyond 40 characters put trimming and cutting to the
  // test. The letters are Cyrillic, two bytes each, so a cut by bytes would end much earlier.
  server_.set_answer("   ок, связь есть, и этот ответ нарочно длиннее сорока знаков   ");
  // Every status the workers post, in order (the model list, fetched when the panel opens, posts
  // its own at any moment).
  std::vector<std::string> posted;
  // The replacement records each status and still passes it on. Reading last_status() alone would
  // miss a message that another worker had already overwritten.
  app_->set_action("status", [&](const json& t) {
    posted.push_back(t.get<std::string>());
    app_->set_status(posted.back());
  });
  SettingsPanel* p = open();
  p->set_text("max_tokens", "555");
  p->test_connection();
  EXPECT_EQ(app_->cfg->value("max_tokens"), json(555));  // saved first
  // Gives the position of the success message, or the size of the list while there is none, so it
  // serves both as the waiting condition and as the index.
  const auto reply = [&] {
    for (size_t i = 0; i < posted.size(); ++i)
      if (posted[i].rfind("✅ Связь есть", 0) == 0) return i;
    return posted.size();
  };
  ASSERT_TRUE(test::pump_until([&] { return reply() < posted.size(); }, 10000)) << app_->last_status();
  const auto checking = std::find(posted.begin(), posted.end(), "🔌 Проверяю связь…");
  // If the checking message was not posted, the search gives the end of the list, which lies
  // beyond the reply, and the comparison fails as it should.
  EXPECT_LT(checking - posted.begin(), static_cast<long>(reply()));

  // The first group is the reply on the status line, the second the line about the materials. The
  // whole text has to match, so a third line would fail.
  const std::regex shape(R"(✅ Связь есть \(\d+\.\d с\)\. Модель ответила: ([^\n]*)\n(.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(posted[reply()], m, shape)) << posted[reply()];
  EXPECT_EQ(m[1].str(), "ок, связь есть, и этот ответ нарочно дли");  // trimmed, then 40 characters
  EXPECT_EQ(m[2].str(), GetParam() ? "📚 База знаний: 1 файлов, " + std::to_string(chunks) + " фрагментов"
                                   : std::string("📚 База знаний пуста (папка knowledge не найдена)"));
  // The start-up warm-up talks to the server too; the check is the request with its question.
  const json question = json::parse(R"([{"role": "user", "content": "Ответь одним словом: ок"}])");
  std::vector<json> asked;
  for (const auto& r : server_.requests_to("/chat/completions"))
    if (r.json_body().value("messages", json()) == question) asked.push_back(r.json_body());
  ASSERT_EQ(asked.size(), 1u);
  const json body = asked.back();
  EXPECT_EQ(body["max_tokens"], json(10));  // not the saved answer length
  EXPECT_FALSE(body.contains("response_format"));  // plain text
}

// Bool() runs the test twice, without and with the course file.
INSTANTIATE_TEST_SUITE_P(Materials, Connection, ::testing::Bool());

TEST_F(Panel, ConnectionTestShowsTheServersRefusal) {
  server_.set_ollama(false);
  // Only the chat request is refused. An empty result hands other requests back to the server's
  // usual answers, so the model list still loads.
  server_.set_handler([](const test::Request& r) -> std::optional<test::Reply> {
    if (r.path.ends_with("/chat/completions")) return test::Reply::text(403, "доступ закрыт");
    return std::nullopt;
  });
  SettingsPanel* p = open();
  // The model list, fetched when the panel opens, reports first; then its status cannot hide ours.
  ASSERT_TRUE(test::pump_until([&] { return app_->last_status().rfind("✅ Моделей", 0) == 0; }, 10000));
  p->test_connection();
  EXPECT_TRUE(test::pump_until([&] { return app_->last_status() == "❌ HTTP 403: доступ закрыт"; }, 10000))
      << app_->last_status();
  EXPECT_EQ(p->status_label->text().toStdString(), "❌ HTTP 403: доступ закрыт");
}

TEST_F(Panel, SolvingFromThePanelSavesClosesAndThenAsksForASolve) {
  int solves = 0;
  bool panel_gone_at_solve = false;
  app_->set_action("solve", [&](const json&) {
    ++solves;
    panel_gone_at_solve = !app_->panel;
  });
  SettingsPanel* p = open();
  // The pointer turns null by itself when Qt deletes the window, so the check below accepts a
  // deleted window as well as a hidden one.
  QPointer<QWidget> window = p;
  p->set_text("timeout", "33");
  p->solve_from_panel();
  EXPECT_EQ(app_->cfg->value("timeout"), json(33));
  EXPECT_FALSE(app_->panel);  // closed at once, so that it is not in the screen capture
  EXPECT_TRUE(!window || !window->isVisible());
  EXPECT_EQ(app_->last_status(), "⏳ Решаю через 1 с…");
  EXPECT_EQ(solves, 0);  // asked for later, through the event queue
  ASSERT_TRUE(test::pump_until([&] { return solves == 1; }, 10000));
  EXPECT_TRUE(panel_gone_at_solve);
}

// How the settings are opened again, as the panel tells it: the combination where the program can
// hear it, the desktop's own shortcut for the command in a Wayland session.
TEST_F(Panel, NamesTheWayToOpenTheSettingsThatWorksInTheSession) {
  struct Case {
    const char* session;
    const char* sidebar;
    const char* keys_note;
  };
  for (const Case& c : {Case{"x11", "Ctrl+Shift+9 — открыть настройки", "открываются и сочетанием Ctrl+Shift+9"},
                        Case{"wayland", "orvik-solver --settings — открыть настройки", "открывает команда orvik-solver --settings"}}) {
    SCOPED_TRACE(c.session);
    ::setenv("XDG_SESSION_TYPE", c.session, 1);
    SettingsPanel* p = open();
    std::vector<std::string> texts;
    // The search takes in labels on pages that are not showing, so the hotkey note is found
    // without turning to its page.
    for (const QLabel* l : p->findChildren<QLabel*>()) texts.push_back(l->text().toStdString());
    const auto has = [&](const std::string& part) {
      return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has(c.sidebar));
    EXPECT_TRUE(has(c.keys_note));
    // Closing the panel makes the next round build a new one, which picks up the changed session
    // type.
    app_->toggle_panel();
  }
  ::unsetenv("XDG_SESSION_TYPE");
}
