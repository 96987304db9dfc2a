#include "screen/unread_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <tuple>

namespace orvik {
namespace {

// Two neighbouring pixels whose brightness differs by more than this are an edge of ink. Text of
// any theme has such edges on every stroke; fills, gradients and shadows have them only at borders.
constexpr int kEdge = 48;

struct Run {
  int y, x1, x2;  // x2 included
};

struct Blob {
  int x1, y1, x2, y2;  // x2, y2 included
  long ink = 0;
  int w() const { return x2 - x1 + 1; }
  int h() const { return y2 - y1 + 1; }
};

int find(std::vector<int>& parent, int i) {
  while (parent[static_cast<size_t>(i)] != i) {
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

}  // namespace

std::vector<QRect> unread_text_regions(const QImage& in, const std::vector<QRect>& read, double ratio,
                                       size_t max_regions) {
  const QImage img = in.format() == QImage::Format_RGB888 ? in : in.convertToFormat(QImage::Format_RGB888);
  const int W = img.width(), H = img.height();
  if (W < 8 || H < 8) return {};
  const double u = std::max(ratio, 1.0);  // image pixels per desktop unit

  // Brightness, then the edge mask.
  std::vector<uint8_t> lum(static_cast<size_t>(W) * static_cast<size_t>(H));
  for (int y = 0; y < H; ++y) {
    const uchar* p = img.constScanLine(y);
    uint8_t* o = lum.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
    for (int x = 0; x < W; ++x, p += 3) o[x] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
  }
  std::vector<uint8_t> mask(lum.size(), 0);
  for (int y = 0; y + 1 < H; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(W);
    for (int x = 0; x + 1 < W; ++x) {
      const int v = lum[row + static_cast<size_t>(x)];
      if (std::abs(v - lum[row + static_cast<size_t>(x) + 1]) > kEdge ||
          std::abs(v - lum[row + static_cast<size_t>(W) + static_cast<size_t>(x)]) > kEdge)
        mask[row + static_cast<size_t>(x)] = 1;
    }
  }
  // What was read is no longer looked at (with a margin for the edges just outside a word's box).
  const int margin = static_cast<int>(std::lround(2 * u));
  for (const QRect& r0 : read) {
    const QRect r = r0.adjusted(-margin, -margin, margin, margin).intersected(QRect(0, 0, W, H));
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::fill_n(mask.begin() + static_cast<long>(y) * W + r.left(), r.width(), uint8_t{0});
  }

  // Rows of edge pixels as runs, with the small gaps between the strokes of a word closed.
  const int gap = std::max(3, static_cast<int>(std::lround(3 * u)));
  std::vector<Run> runs;
  std::vector<size_t> row_start(static_cast<size_t>(H) + 1, 0);
  for (int y = 0; y < H; ++y) {
    row_start[static_cast<size_t>(y)] = runs.size();
    const uint8_t* m = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
    int x = 0;
    while (x < W) {
      if (!m[x]) {
        ++x;
        continue;
      }
      int end = x, last = x;
      while (end < W && end - last <= gap) {
        if (m[end]) last = end;
        ++end;
      }
      runs.push_back({y, x, last});
      x = last + 1;
    }
  }
  row_start[static_cast<size_t>(H)] = runs.size();

  // Runs that touch from one row to the next form one blob.
  std::vector<int> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (int y = 1; y < H; ++y) {
    size_t a = row_start[static_cast<size_t>(y) - 1];
    const size_t a_end = row_start[static_cast<size_t>(y)];
    for (size_t b = row_start[static_cast<size_t>(y)]; b < row_start[static_cast<size_t>(y) + 1]; ++b) {
      while (a < a_end && runs[a].x2 + 1 < runs[b].x1) ++a;
      for (size_t k = a; k < a_end && runs[k].x1 <= runs[b].x2 + 1; ++k) {
        const int ra = find(parent, static_cast<int>(k)), rb = find(parent, static_cast<int>(b));
        if (ra != rb) parent[static_cast<size_t>(rb)] = ra;
      }
    }
  }
  std::vector<int> blob_of(runs.size(), -1);
  std::vector<Blob> blobs;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int root = find(parent, static_cast<int>(i));
    int& b = blob_of[static_cast<size_t>(root)];
    if (b < 0) {
      b = static_cast<int>(blobs.size());
      blobs.push_back({runs[i].x1, runs[i].y, runs[i].x2, runs[i].y, 0});
    }
    Blob& bl = blobs[static_cast<size_t>(b)];
    bl.x1 = std::min(bl.x1, runs[i].x1);
    bl.x2 = std::max(bl.x2, runs[i].x2);
    bl.y1 = std::min(bl.y1, runs[i].y);
    bl.y2 = std::max(bl.y2, runs[i].y);
    bl.ink += runs[i].x2 - runs[i].x1 + 1;
  }

  // Blobs of a letter's size: not specks, not rules, frames or pictures.
  const double min_h = 4 * u, max_h = 60 * u;
  std::vector<Blob> parts;
  for (const Blob& b : blobs)
    if (b.h() >= min_h && b.h() <= max_h && b.w() <= W / 2) parts.push_back(b);
  std::sort(parts.begin(), parts.end(), [](const Blob& a, const Blob& b) { return a.x1 < b.x1; });

  // Blobs side by side on one row, no farther apart than a word space or two, make one row of text.
  std::vector<Blob> rows;
  for (const Blob& b : parts) {
    bool joined = false;
    for (Blob& r : rows) {
      const int overlap = std::min(r.y2, b.y2) - std::max(r.y1, b.y1) + 1;
      const int h = std::max(r.h(), b.h());
      if (overlap < 0.5 * std::min(r.h(), b.h()) || b.x1 - r.x2 > 1.2 * h) continue;
      r.x1 = std::min(r.x1, b.x1);
      r.x2 = std::max(r.x2, b.x2);
      r.y1 = std::min(r.y1, b.y1);
      r.y2 = std::max(r.y2, b.y2);
      r.ink += b.ink;
      joined = true;
      break;
    }
    if (!joined) rows.push_back(b);
  }

  // A row of text is wider than tall (a lone control or icon is not), of a text's height, and its
  // strokes fill a good part of it.
  std::vector<Blob> text;
  for (const Blob& r : rows) {
    if (r.h() < 6 * u || r.h() > 48 * u || r.w() < 1.5 * r.h()) continue;
    if (static_cast<double>(r.ink) < 0.08 * r.w() * r.h()) continue;
    text.push_back(r);
  }
  std::sort(text.begin(), text.end(), [](const Blob& a, const Blob& b) { return a.w() * a.h() > b.w() * b.h(); });
  if (text.size() > max_regions) text.resize(max_regions);
  std::sort(text.begin(), text.end(), [](const Blob& a, const Blob& b) { return std::tie(a.y1, a.x1) < std::tie(b.y1, b.x1); });

  std::vector<QRect> out;
  for (const Blob& r : text) {
    const int pad = static_cast<int>(std::lround(0.4 * r.h()));
    out.push_back(QRect(QPoint(r.x1 - pad, r.y1 - pad), QPoint(r.x2 + pad, r.y2 + pad)).intersected(QRect(0, 0, W, H)));
  }
  return out;
}

}  // namespace orvik
