#pragma once
// Text that recognition did not read: places of the capture whose ink has the shape of a line of
// text (letters side by side, a text's height, wider than tall) but where no word was read. They are
// recognised once more on their own, where Tesseract's page analysis cannot throw them away.
#include <QImage>
#include <QRect>
#include <vector>

namespace orvik {

// Rectangles (capture pixels) around text-like ink outside `read` (the boxes of the words that were
// read, capture pixels). `ratio` is the capture's pixel ratio: sizes are judged in desktop units.
// Each rectangle holds one row of such ink with a margin, at most `max_regions` of them (the
// largest first, then in reading order); none on a page whose ink was all read. A radio button or
// check box standing in front of such ink is no text to read: it goes to `controls` when given
// (and is left out of the rectangle either way).
std::vector<QRect> unread_text_regions(const QImage& img, const std::vector<QRect>& read, double ratio = 1.0,
                                       size_t max_regions = 40, std::vector<QRect>* controls = nullptr);

}  // namespace orvik
