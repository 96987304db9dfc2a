// The status card's side of the shell: status texts, answers and the highlight.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "app/log.h"
#include "app/utf8.h"
#include "shell/app_shell.h"
#include "ui/controls.h"
#include "ui/highlight.h"
#include "ui/status_card.h"
#include "ui/status_text.h"

namespace orvik {

namespace {

// Text made of nothing but whitespace gives an empty string. Once the first search has found a
// character the last one must succeed too, so "  a b\n" safely becomes "a b".
std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string replace_newlines(const std::string& s, const std::string& with) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += with;
    else out += c;
  }
  return out;
}

}  // namespace

// The card gets the parsed parts and the panel gets the raw text. A card that throws is logged and
// passed over, so the panel and the log still receive the status.
void App::set_status(const std::string& text) {
  const StatusParts parts = parse_status(text);
  try {
    card->show(parts.state, parts.title, parts.body, parts.chips);
  } catch (const std::exception& e) {
    log(std::string("карточка: ") + e.what());
  }
  set_panel_status(text);
  log("статус: " + replace_newlines(trimmed(text), " | "));
}

// The text is stored before the null check, so last_status_ stays current even while there is no
// panel to show it.
void App::set_panel_status(const std::string& text) {
  last_status_ = text;
  if (!panel_status) return;
  // Without a line break find gives npos and substr takes the whole text. The label shows at most
  // 60 characters of that first line and is handed the full line beside it.
  const std::string line = text.substr(0, text.find('\n'));
  panel_status->set_full_text(QString::fromStdString(utf8::cut(line, 60)), QString::fromStdString(line));
}

void App::show_answer(const AnswerInfo& info) {
  const CardContent c = answer_content(info);
  try {
    card->show(c.state, c.title, c.body, c.chips, c.caption, true);
  } catch (const std::exception& e) {
    log(std::string("карточка: ") + e.what());
  }
  const std::string joined = replace_newlines(c.title, "; ");
  // Panel and log have one line each, so a title with several answers is flattened: "A\nB" becomes
  // "A; B".
  set_panel_status("✅ " + joined);
  log("ответ: " + joined);
}

void App::show_marks(const AnswerMarks& marks, const Config* preview) {
  // Each shape is its own window in desktop coordinates, so the monitor is not needed to place it.
  orvik::show_marks(mark_wins, mark_job, this, marks.boxes, preview ? *preview : *cfg, preview != nullptr,
                    mark_presence.get());
  keep_on_top();  // the card stays over its own highlight
}

void App::hide_marks() { orvik::hide_marks(mark_wins, mark_job, mark_presence.get()); }

// The unsaved form fields are laid over a snapshot of the settings, so the preview leaves the live
// configuration as it was.
void App::preview_marks(const json& fields, QPoint panel_top_left) {
  const Config preview(preview_cfg(cfg->snapshot(), fields));
  AnswerMarks marks;
  if (QScreen* s = QGuiApplication::primaryScreen()) marks.monitor = {0, 0, s->geometry().width(), s->geometry().height()};
  marks.boxes = {preview_box(panel_top_left)};
  show_marks(marks, &preview);
}

}  // namespace orvik
