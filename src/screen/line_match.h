#pragma once
// Matching answer texts to recognised screen lines by fuzzy comparison.
#include "app/config.h"
#include "screen/screen_line.h"

namespace orvik {

// Scores at or above this find a line.
inline constexpr double MIN_LINE_SCORE = 0.6;
// A score raised to this when one text contains the other.
inline constexpr double CONTAINED_SCORE = 0.85;

// The one line that best matches `answer`, or nothing. A JSON array answer goes to
// find_answer_lines. null, false, 0 and blank texts find nothing. Comparison is on lower-cased
// texts: text_ratio(answer, line), raised to 0.85 when the answer lies inside the line, or the
// line (longer than 3 characters) inside the answer; the first of equal best scores wins, and it
// must reach 0.6.
ScreenLines find_lines_by_text(const ScreenLines& lines, const json& answer);

// For each text of as_list(answers) in order, its line (if any); each line at most once.
ScreenLines find_answer_lines(const ScreenLines& lines, const json& answers);

}  // namespace orvik
