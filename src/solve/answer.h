#pragma once
// What a solve hands the interface thread: the answer as the card shows it, and the highlight of
// the answer lines with the monitor they were captured on. Both travel as they are, typed, through
// ui_queue ("answer" and "marks" events).
#include <string>
#include <vector>

#include "app/config.h"
#include "screen/screen_line.h"

namespace orvik {

struct AnswerInfo {
  std::vector<std::string> answers;  // at least one; "?" when the result named none
  json num;                          // the option number(s) as the card shows them: text, number or null
  std::string why;                   // the reason; for the answer bank the file's name only
  std::vector<std::string> sources;  // course files the model was shown, each once
  bool from_bank = false;
  bool found = false;                // answer lines were found on screen
  bool clicked = false;              // click mode clicked them
  double secs = 0;                   // the whole solve
};

struct AnswerMarks {
  Monitor monitor;                 // the captured monitor, in desktop pixels
  std::vector<DesktopBox> boxes;   // the answer lines, in desktop pixels
};

// The record of the headless command and of the log: the card's fields by name.
json to_json(const AnswerInfo& info);
json to_json(const DesktopBox& box);

}  // namespace orvik
