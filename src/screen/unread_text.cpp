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
                                       size_t max_regions, std::vector<QRect>* controls) {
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
  // The ink of the whole page, read or not: a place's margin stops short of a neighbouring line.
  const std::vector<uint8_t> ink = mask;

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
  // A row remembers its first blob and the box of the others, to tell a control in front of an
  // option from the option's words.
  struct Row {
    Blob all, lead, rest;
    bool has_rest = false;
  };
  auto unite = [](Blob& r, const Blob& b) {
    r.x1 = std::min(r.x1, b.x1);
    r.x2 = std::max(r.x2, b.x2);
    r.y1 = std::min(r.y1, b.y1);
    r.y2 = std::max(r.y2, b.y2);
    r.ink += b.ink;
  };
  std::vector<Row> rows;
  for (const Blob& b : parts) {
    bool joined = false;
    for (Row& row : rows) {
      const Blob& r = row.all;
      const int overlap = std::min(r.y2, b.y2) - std::max(r.y1, b.y1) + 1;
      const int h = std::max(r.h(), b.h());
      if (overlap < 0.5 * std::min(r.h(), b.h()) || b.x1 - r.x2 > 1.2 * h) continue;
      unite(row.all, b);
      if (row.has_rest) unite(row.rest, b);
      else row.rest = b, row.has_rest = true;
      joined = true;
      break;
    }
    if (!joined) rows.push_back({b, b, {}, false});
  }

  // A row of text is wider than tall (a lone control or icon is not), of a text's height, and its
  // strokes fill a good part of it.
  auto square = [u](const Blob& b) { return std::abs(b.w() - b.h()) <= 0.25 * std::max(b.w(), b.h()) && b.h() >= 8 * u && b.h() <= 32 * u; };
  std::vector<Blob> text;
  for (const Row& row : rows) {
    const Blob& r = row.all;
    // A lone square of a control's size: a control whose option was read while the control itself
    // gave no word worth keeping. The line it stands in front of will cover it.
    if (!row.has_rest && square(r)) {
      if (controls) controls->push_back(QRect(QPoint(r.x1, r.y1), QPoint(r.x2, r.y2)));
      continue;
    }
    if (r.h() < 6 * u || r.h() > 48 * u || r.w() < 1.5 * r.h()) continue;
    if (static_cast<double>(r.ink) < 0.08 * r.w() * r.h()) continue;
    // A radio button or a check box in front of an option: a square of about the text's height
    // standing apart from it. Read with the option, Tesseract takes it for a letter, or for a part
    // of a short option («ОЗ» for a radio button and «3»), so only the option is read.
    const Blob& c = row.lead;
    if (row.has_rest && square(c) && c.h() >= 0.7 * row.rest.h() && c.h() <= 2.0 * row.rest.h() && row.rest.x1 - c.x2 > 0.25 * c.h()) {
      if (controls) controls->push_back(QRect(QPoint(c.x1, c.y1), QPoint(c.x2, c.y2)));
      text.push_back(row.rest);
      continue;
    }
    text.push_back(r);
  }
  std::sort(text.begin(), text.end(), [](const Blob& a, const Blob& b) { return a.w() * a.h() > b.w() * b.h(); });
  if (text.size() > max_regions) text.resize(max_regions);
  std::sort(text.begin(), text.end(), [](const Blob& a, const Blob& b) { return std::tie(a.y1, a.x1) < std::tie(b.y1, b.x1); });

  // Each place gets a margin of blank rows and columns, but never one of another line's or the
  // control's ink: recognised as one block, a sliver of it would be taken into the place's words.
  auto blank = [&](int x1, int y1, int x2, int y2) {
    for (int y = y1; y <= y2; ++y) {
      const uint8_t* m = ink.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
      if (std::any_of(m + x1, m + x2 + 1, [](uint8_t v) { return v != 0; })) return false;
    }
    return true;
  };
  std::vector<QRect> out;
  for (const Blob& r : text) {
    const int pad = static_cast<int>(std::lround(0.4 * r.h()));
    int left = r.x1, right = r.x2, top = r.y1, bottom = r.y2;
    while (left > 0 && r.x1 - left < pad && blank(left - 1, r.y1, left - 1, r.y2)) --left;
    while (right + 1 < W && right - r.x2 < pad && blank(right + 1, r.y1, right + 1, r.y2)) ++right;
    while (top > 0 && r.y1 - top < pad && blank(left, top - 1, right, top - 1)) --top;
    while (bottom + 1 < H && bottom - r.y2 < pad && blank(left, bottom + 1, right, bottom + 1)) ++bottom;
    out.push_back(QRect(QPoint(left, top), QPoint(right, bottom)));
  }
  return out;
}

}  // namespace orvik
