/*
 * Finds the screen lines that answers refer to by scoring texts against each other. The two public
 * functions call each other: an array is handed over to be split, and each of its texts comes back
 * for its own scan.
 */
#include "screen/line_match.h"

#include <algorithm>

#include "screen/text_ratio.h"
#include "app/utf8.h"

namespace orvik {
namespace {

bool finds_nothing(const json& answer) {
  if (answer.is_null()) return true;
  if (answer.is_boolean()) return !answer.get<bool>();
  if (answer.is_number()) return answer.get<double>() == 0.0;
  if (answer.is_object()) return answer.empty();
  if (answer.is_string()) return utf8::strip(answer.get_ref<const std::string&>()).empty();
  return false;
}

}  // namespace

ScreenLines find_lines_by_text(const ScreenLines& lines, const json& answer) {
  if (answer.is_array()) return find_answer_lines(lines, answer);
  // Blank answers must leave before the scan: an empty string is found inside every string, so
  // each line would score at least 0.85.
  if (finds_nothing(answer)) return {};
  const std::string a_text = utf8::strip(utf8::lower(json_text(answer)));
  const std::u32string a = utf8::decode(a_text);
  const ScreenLine* best = nullptr;
  double best_score = 0.0;
  std::u32string t;
  for (const auto& line : lines) {
    const std::string t_text = utf8::lower(line.text);
    utf8::decode_into(t_text, t);
    double score = text_ratio(a, t);
    // Both texts are valid UTF-8, so a byte search finds exactly the code-point substrings.
    const bool a_in_t = t_text.find(a_text) != std::string::npos;
    // The length is in code points: a three-letter Cyrillic line, six bytes long, is still too
    // short.
    const bool t_in_a = t.size() > 3 && a_text.find(t_text) != std::string::npos;
    // Raises only: 0.2 becomes 0.85, while 0.9 stays and beats it.
    if ((a_in_t || t_in_a) && score < CONTAINED_SCORE) score = CONTAINED_SCORE;
    if (score > best_score) {
      best = &line;
      best_score = score;
    }
  }
  if (best && best_score >= MIN_LINE_SCORE) return {*best};
  return {};
}

ScreenLines find_answer_lines(const ScreenLines& lines, const json& answers) {
  ScreenLines out;
  for (const auto& text : as_list(answers))
    for (auto& line : find_lines_by_text(lines, text))
      if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
  return out;
}

}  // namespace orvik
