#pragma once
// Where a page can be read by two Tesseract engines at once, one part each, and give the words one
// engine gives for the whole page. Pure functions.
#include <QImage>
#include <array>

namespace orvik {

// Tesseract's global threshold of one colour channel of an image rectangle (Otsu's, as its
// thresholder computes it): a pixel is ink when its value is above `level` (ink_above) or at most
// `level` (not ink_above). A channel that tells nothing (one value throughout, or no convincing
// split while another channel has one) has no threshold (`used` false).
struct ChannelThreshold {
  bool used = false;
  bool ink_above = false;
  int level = -1;
  bool operator==(const ChannelThreshold&) const = default;
};
using PageThreshold = std::array<ChannelThreshold, 3>;  // red, green, blue

// The threshold Tesseract takes for an image whose channels have these histograms (256 counts each).
PageThreshold page_threshold(const std::array<const unsigned*, 3>& histograms);

// Options of the choice; the defaults are those recognition uses.
struct SplitRules {
  // Rows without ink between the parts, at least. A reading in parts also makes sure that no
  // word's image (which reaches up to its row's ascender line) crosses the split row.
  int min_band = 32;
  int min_part = 128;      // rows in each part, at least
  double min_share = 0.2;  // the smaller part's share of the page's work, at least
  // The upper part's share of the work aimed at: the upper engine also analyses the whole page
  // (about a fifth of a reading), so its part is the smaller one.
  double upper_share = 0.45;
  int align = 16;          // the split row is a multiple of this
};

// A page to be read in two parts: the rows above `row` and the rows from it down (row 0: read it
// whole), each part binarised as the page is, so that each engine analyses the very ink it would
// see in the whole page rather than thresholding its part on its own (Otsu over a part moves the
// threshold by a level or two, enough to change the anti-aliased edges of letters).
struct PageSplit {
  int row = 0;
  PageThreshold threshold;  // the page's
  QImage binary;            // the page's binary image (Format_Mono, 1 = paper, 0 = ink); null when row is 0
};

// Where to split `img` (RGB888 or convertible). The split row lies inside a band of at least
// min_band full-width rows without ink under the page's threshold, at least a quarter of min_band
// (and 8 rows) from the band's edges, each part at least min_part rows high. Among such rows, the
// one that gives the upper part the share of the work nearest upper_share (the work of a row: its
// changes between ink and paper, as text has many and a bar of colour two), then the one farthest
// from ink; none when the smaller part would get less than min_share of it.
PageSplit page_split(const QImage& img, const SplitRules& rules = {});

}  // namespace orvik
