#pragma once
// From Tesseract's words to the lines a student sees, mending what its page analysis gets plainly
// wrong on test pages: word groups of different columns (or of a side panel) taken as one line, a
// radio button or check box read as a letter in front of an option, an option prefix read as a
// digit («6)» among а) в) г)), and words read again where the first reading lost them. Pure functions.
#include <string>
#include <vector>

#include "screen/screen_line.h"
#include "screen/tsv_lines.h"

namespace orvik {

// A gap between two words of one line wider than this many line heights separates columns: an
// ordinary word space is a third of a line height, even in justified text well under one.
inline constexpr double COLUMN_GAP = 2.0;

// Lines from the first reading of the page (`page`, as lines_from_words groups them) and the words
// of places read again (`again`, one table per place), in reading order. Words read again that
// cover a word of the first reading are left out; the rest join the line they continue on the same
// row, or make lines of their own. Then each line is cut at its column gaps, a leading control
// glyph leaves the text (the box still covers it), and prefixes are mended from their list. Boxes
// are divided by `scale`. On a page without such gaps, controls or prefixes, and with nothing read
// again, the result is lines_from_words(page, scale). `controls` are radio buttons and check boxes
// seen in the capture (capture pixels) by their shape: the line right of one covers it too. A line
// whose box covers more than its words (a control) gives the box of its words in `words`.
ScreenLines mended_lines(const std::vector<TsvWord>& page, const std::vector<std::vector<TsvWord>>& again, int scale,
                         const std::vector<Box>& controls = {});

}  // namespace orvik
