#pragma once
// Turning Tesseract's word table ("tsv" output) into screen lines. Pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen_line.h"

namespace orvik {

// One row of the word table, with the columns the line builder uses.
struct TsvWord {
  int block = 0, par = 0, line = 0;
  double left = 0, top = 0, width = 0, height = 0;
  std::string conf;  // as written; read as a real by the builder
  std::string text;  // as written (untrimmed)
};

// Rows of a tsv table. Columns are found by the header's names; rows with missing columns or
// unreadable numbers in the geometry columns are left out. Without a usable header: no rows.
std::vector<TsvWord> parse_tsv(std::string_view tsv);

// The table of a page read in two parts, the part above row `split_row` and the part from it down
// (each read as an image of its own): the upper table with its page row as high as the page
// (`height`), then the lower table's rows under its page row, their top moved down by `split_row` and
// their block numbers after the upper table's last. Both tables as the engine writes them: the
// header line, then rows of level, page_num, block_num, par_num, line_num, word_num, left, top,
// width, height, conf, text.
std::string join_tsv_parts(std::string_view upper, std::string_view lower, int split_row, int height);

// Words below this confidence are dropped.
inline constexpr double MIN_WORD_CONF = 30.0;

// Lines from the table's words, in reading order. Empty (trimmed) texts and words under
// MIN_WORD_CONF (an unreadable confidence counts as 0) are dropped; the rest are grouped by
// (block, par, line) in table order, each group's box is the union of its words' boxes divided
// by `scale`; groups are sorted by (top, left), ties in order of first appearance, and numbered.
ScreenLines lines_from_words(const std::vector<TsvWord>& words, int scale);

// The enlargement factor for recognition: ocr_scale / max(ratio, 1) rounded half to even, at least 1.
int ocr_scale_factor(double ocr_scale, double ratio);

}  // namespace orvik
