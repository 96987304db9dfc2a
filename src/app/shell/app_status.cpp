// The status card's side of the shell: status texts, answers and the highlight.
#include <QTimer>
#include <QWidget>

#include "app/log.h"
#include "app/shell/app_shell.h"
#include "ui/status_card.h"
#include "ui/status_text.h"

namespace orvik {

void App::set_status(const std::string& text) {
  const StatusParts parts = parse_status(text);
  // A card that throws must not stop the rest: the panel status and the log line below still get
  // the text.
  try {
    card->show(parts.state, parts.title, parts.body, parts.chips);
  } catch (const std::exception& e) {
    log(std::string("карточка: ") + e.what());
  }
  _set_panel_status(text);
  std::string flat;
  std::string t = text;
  const auto b = t.find_first_not_of(" \t\r\n\f\v");
  t = b == std::string::npos ? "" : t.substr(b, t.find_last_not_of(" \t\r\n\f\v") - b + 1);
  // Keeps the entry on a single log line: "A\nB" is logged as "A | B".
  for (char c : t) {
    if (c == '\n') flat += " | ";
    else flat += c;
  }
  log("статус: " + flat);
}

void App::_set_panel_status(const std::string& text) { _last_status = text; }

// Puts each answer on its own line of the title. Answers that are not texts are shown as JSON, and
// "?" stands in when the title stays empty. info has to be a JSON object, because value() throws
// on anything else.
void App::show_answer(const json& info) {
  std::string title;
  if (info.contains("answers") && info["answers"].is_array())
    for (const auto& a : info["answers"]) title += (title.empty() ? "" : "\n") + (a.is_string() ? a.get<std::string>() : a.dump());
  card->show(info.value("from_bank", false) ? "bank" : "answer", title.empty() ? "?" : title,
             info.value("why", std::string()), {}, "ОТВЕТ", true);
}

void App::show_marks(const json&, const json&) {}

void App::hide_marks() {}

}  // namespace orvik
