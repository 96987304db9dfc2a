#include "screen/page_split.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace orvik {
namespace {

constexpr int kLevels = 256;

// Otsu's split of one histogram: the level t (values <= t on the dark side) that maximises the
// between-class variance, the first one on ties; the count on the dark side at that level, and
// the total. The arithmetic is Tesseract's, so that ties fall the same way.
struct Otsu {
  int level = -1;
  int64_t dark = 0, total = 0;
};

Otsu otsu(const unsigned* hist) {
  Otsu out;
  double sum_all = 0;
  for (int v = 0; v < kLevels; ++v) {
    out.total += hist[v];
    sum_all += static_cast<double>(v) * hist[v];
  }
  double best = 0, sum_dark = 0;
  int64_t dark = 0;
  for (int t = 0; t + 1 < kLevels; ++t) {
    dark += hist[t];
    sum_dark += t * static_cast<double>(hist[t]);
    if (dark == 0) continue;
    const int64_t light = out.total - dark;
    if (light == 0) break;
    const double mean_dark = sum_dark / static_cast<double>(dark);
    const double mean_light = (sum_all - sum_dark) / static_cast<double>(light);
    double between = mean_light - mean_dark;
    between *= between * static_cast<double>(dark) * static_cast<double>(light);
    if (out.level < 0 || between > best) {
      best = between;
      out.level = t;
      out.dark = dark;
    }
  }
  return out;
}

}  // namespace

PageThreshold page_threshold(const std::array<const unsigned*, 3>& histograms) {
  PageThreshold out;
  // Of the channels without a convincing foreground, the most lopsided one stands in when no
  // channel has one.
  bool any_convincing = false;
  double fallback_dist = 0;
  size_t fallback = 0;
  bool fallback_ink_above = false;
  for (size_t c = 0; c < 3; ++c) {
    const Otsu o = otsu(histograms[c]);
    if (o.dark == 0 || o.dark == o.total) continue;  // one value throughout
    const double total = static_cast<double>(o.total);
    const bool dark_is_small = static_cast<double>(o.dark) < total * 0.5;
    out[c].level = o.level;
    if (static_cast<double>(o.dark) > total * 0.75) {
      out[c].used = true;
      out[c].ink_above = true;  // the light side is the small one: light ink on a dark page
      any_convincing = true;
    } else if (static_cast<double>(o.dark) < total * 0.25) {
      out[c].used = true;
      out[c].ink_above = false;
      any_convincing = true;
    } else {
      const double dist = dark_is_small ? total - static_cast<double>(o.dark) : static_cast<double>(o.dark);
      if (dist > fallback_dist) {
        fallback_dist = dist;
        fallback = c;
        fallback_ink_above = !dark_is_small;
      }
    }
  }
  if (!any_convincing) {
    out[fallback].used = true;
    // Without any lopsided channel the first channel stands in, its dark side taken as ink.
    out[fallback].ink_above = fallback_dist > 0 ? fallback_ink_above : false;
  }
  return out;
}

PageSplit page_split(const QImage& img_in, const SplitRules& rules) {
  const QImage img = img_in.format() == QImage::Format_RGB888 ? img_in : img_in.convertToFormat(QImage::Format_RGB888);
  const int w = img.width(), h = img.height();
  PageSplit out;
  if (img.isNull() || h < 2 * rules.min_part + rules.min_band || rules.align < 1) return out;
  std::array<std::array<unsigned, kLevels>, 3> hist{};
  for (int y = 0; y < h; ++y) {
    const uchar* p = img.constScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) {
      ++hist[0][p[0]];
      ++hist[1][p[1]];
      ++hist[2][p[2]];
    }
  }
  const PageThreshold page = page_threshold({hist[0].data(), hist[1].data(), hist[2].data()});
  std::array<std::array<bool, kLevels>, 3> is_ink{};
  for (size_t c = 0; c < 3; ++c)
    for (int v = 0; v < kLevels; ++v)
      is_ink[c][static_cast<size_t>(v)] = page[c].used && (v > page[c].level) == page[c].ink_above;
  // The page's binary image, and the work in every row: its changes between ink and paper. Text
  // has many; a bar of colour (ink under the threshold, but nothing to read) has two.
  QImage binary(w, h, QImage::Format_Mono);
  binary.fill(1);
  std::vector<int64_t> work(static_cast<size_t>(h), 0);
  std::vector<bool> blank(static_cast<size_t>(h), true);
  int64_t total_work = 0;
  for (int y = 0; y < h; ++y) {
    const uchar* p = img.constScanLine(y);
    uchar* bits = binary.scanLine(y);
    bool was = false;
    int64_t changes = 0;
    for (int x = 0; x < w; ++x, p += 3) {
      const bool ink = is_ink[0][p[0]] || is_ink[1][p[1]] || is_ink[2][p[2]];
      if (ink) bits[x >> 3] &= static_cast<uchar>(~(0x80u >> (x & 7)));
      changes += ink != was;
      was = ink;
    }
    if (changes == 0) continue;
    blank[static_cast<size_t>(y)] = false;
    work[static_cast<size_t>(y)] = changes;
    total_work += changes;
  }
  if (total_work == 0) return out;
  // Where the band without ink that holds each row starts and ends (h for the image's end).
  std::vector<int> band_start(static_cast<size_t>(h), -1), band_end(static_cast<size_t>(h), -1);
  for (int y = 0; y < h; ++y)
    if (blank[static_cast<size_t>(y)])
      band_start[static_cast<size_t>(y)] = y > 0 && blank[static_cast<size_t>(y - 1)] ? band_start[static_cast<size_t>(y - 1)] : y;
  for (int y = h - 1; y >= 0; --y)
    if (blank[static_cast<size_t>(y)])
      band_end[static_cast<size_t>(y)] = y + 1 < h && blank[static_cast<size_t>(y + 1)] ? band_end[static_cast<size_t>(y + 1)] : y + 1;
  // Rows inside wide bands without ink, away from their edges: the share of the work nearest the
  // one aimed at, then the row farthest from ink.
  const int margin = std::max(8, rules.min_band / 4);
  int best = 0, best_room = 0;
  int64_t above = 0;
  double best_off = 0;
  for (int y = 0; y < h; ++y) {
    const size_t yi = static_cast<size_t>(y);
    const int from = band_start[yi], to = band_end[yi];
    if (blank[yi] && from > 0 && to < h && to - from >= rules.min_band && y - from >= margin && to - y >= margin &&
        y % rules.align == 0 && y >= rules.min_part && h - y >= rules.min_part) {
      const double off = std::fabs(static_cast<double>(above) - rules.upper_share * static_cast<double>(total_work));
      const double share = static_cast<double>(std::min(above, total_work - above)) / static_cast<double>(total_work);
      const int room = std::min(y - from, to - y);
      if (share >= rules.min_share && (!best || off < best_off || (off == best_off && room > best_room))) {
        best = y;
        best_off = off;
        best_room = room;
      }
    }
    above += work[yi];
  }
  if (!best) return out;
  out.row = best;
  out.threshold = page;
  out.binary = std::move(binary);
  return out;
}

}  // namespace orvik
