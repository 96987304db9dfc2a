#include "screen/resample.h"

#include "screen/image_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <thread>
#include <utility>

namespace orvik {

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

double bicubic(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
  return 0;
}

void add_scaled(float* __restrict dst, const float* __restrict src, float k, int n) {
  // GCC/Clang vector extensions, so the loop is vectorised at -O2 too.
  using f8 = float __attribute__((vector_size(32)));
  int x = 0;
  const f8 kv = {k, k, k, k, k, k, k, k};
  for (; x + 8 <= n; x += 8) {
    f8 d, v;
    std::memcpy(&d, dst + x, sizeof d);
    std::memcpy(&v, src + x, sizeof v);
    d += kv * v;
    std::memcpy(dst + x, &d, sizeof d);
  }
  for (; x < n; ++x) dst[x] += k * src[x];
}

namespace {

using Kernel = double (*)(double);

// For every output position: the first contributing input position, the number of taps and the
// taps, normalised to a sum of 1.
struct Taps {
  int stride = 0;           // room for taps per output position
  std::vector<int> first;   // per output position
  std::vector<int> count;   // per output position
  std::vector<float> w;     // the taps of output o start at o * stride
};

Taps compute_taps(int in_size, int out_size, Kernel kernel, double support) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);  // widen the kernel when shrinking
  const double radius = support * filter_scale;
  Taps t;
  t.stride = static_cast<int>(std::ceil(radius)) * 2 + 1;
  t.first.resize(static_cast<size_t>(out_size));
  t.count.resize(static_cast<size_t>(out_size));
  t.w.assign(static_cast<size_t>(out_size) * static_cast<size_t>(t.stride), 0.0f);
  std::vector<double> w(static_cast<size_t>(t.stride));
  for (int o = 0; o < out_size; ++o) {
    // Pixel centres: output o covers input coordinates around (o + 0.5) * scale.
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(static_cast<int>(std::floor(centre - radius + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(centre + radius + 0.5)), in_size);
    const int n = std::max(0, std::min(hi - lo, t.stride));
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      w[static_cast<size_t>(k)] = kernel((lo + k - centre + 0.5) / filter_scale);
      sum += w[static_cast<size_t>(k)];
    }
    t.first[static_cast<size_t>(o)] = lo;
    t.count[static_cast<size_t>(o)] = n;
    float* dst = t.w.data() + static_cast<size_t>(o) * static_cast<size_t>(t.stride);
    for (int k = 0; k < n; ++k) dst[k] = static_cast<float>(sum != 0 ? w[static_cast<size_t>(k)] / sum : 0.0);
  }
  return t;
}

// The interface asks for the same sizes again and again (the mask and outline of one card size),
// so Lanczos weights for planes are kept per thread.
const Taps& cached_lanczos_taps(int in_size, int out_size) {
  thread_local std::map<std::pair<int, int>, Taps> cache;
  auto it = cache.find({in_size, out_size});
  if (it == cache.end()) {
    if (cache.size() > 64) cache.clear();
    it = cache.emplace(std::pair{in_size, out_size}, compute_taps(in_size, out_size, lanczos3, 3.0)).first;
  }
  return it->second;
}

QImage resize_filtered(const QImage& src_in, int new_w, int new_h, Kernel kernel, double support) {
  if (src_in.isNull() || new_w <= 0 || new_h <= 0) return {};
  const QImage src = src_in.format() == QImage::Format_RGB888 ? src_in : src_in.convertToFormat(QImage::Format_RGB888);
  const int w = src.width(), h = src.height();
  const Taps tx = compute_taps(w, new_w, kernel, support);
  const Taps ty = compute_taps(h, new_h, kernel, support);

  // A screen enlarged for recognition is tens of megabytes, made anew for every page.
  const qsizetype line = (static_cast<qsizetype>(new_w) * 3 + 3) / 4 * 4;
  void* buffer = image_alloc(static_cast<size_t>(line) * static_cast<size_t>(new_h));
  if (!buffer) return {};
  QImage dst(static_cast<uchar*>(buffer), new_w, new_h, line, QImage::Format_RGB888, image_free, buffer);
  // Rows are written through one pointer taken here: scanLine() would detach the image from each
  // thread, which is not safe while another one writes.
  uchar* const pixels = dst.bits();
  const size_t bytes_per_line = static_cast<size_t>(dst.bytesPerLine());
  // Output rows [y0, y1). The horizontal pass goes into a small ring of float rows, computed as the
  // vertical pass first needs them: rounding happens once, and the working set stays in cache
  // instead of a full-size float copy. Every output row depends only on the source, so bands of
  // rows are independent and give the same bytes whoever computes them.
  auto band = [&](int y0, int y1) {
    const size_t stride = static_cast<size_t>(new_w) * 3;
    const int ring = ty.stride + 1;
    std::vector<float> rows(stride * static_cast<size_t>(ring));
    std::vector<int> slot_row(static_cast<size_t>(ring), -1);
    auto hrow = [&](int y) -> const float* {
      const size_t slot = static_cast<size_t>(y % ring);
      float* out = rows.data() + slot * stride;
      if (slot_row[slot] == y) return out;
      slot_row[slot] = y;
      const uchar* row = src.constScanLine(y);
      for (int x = 0; x < new_w; ++x) {
        const int n = tx.count[static_cast<size_t>(x)];
        const float* wt = tx.w.data() + static_cast<size_t>(x) * static_cast<size_t>(tx.stride);
        const uchar* p = row + tx.first[static_cast<size_t>(x)] * 3;
        float r = 0, g = 0, b = 0;
        for (int k = 0; k < n; ++k) {
          r += wt[k] * p[3 * k];
          g += wt[k] * p[3 * k + 1];
          b += wt[k] * p[3 * k + 2];
        }
        out[3 * x] = r;
        out[3 * x + 1] = g;
        out[3 * x + 2] = b;
      }
      return out;
    };
    std::vector<float> acc(stride);
    for (int y = y0; y < y1; ++y) {
      const int lo = ty.first[static_cast<size_t>(y)];
      const int n = ty.count[static_cast<size_t>(y)];
      const float* wt = ty.w.data() + static_cast<size_t>(y) * static_cast<size_t>(ty.stride);
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int k = 0; k < n; ++k) {
        const float wk = wt[k];
        if (wk == 0.0f) continue;
        add_scaled(acc.data(), hrow(lo + k), wk, static_cast<int>(stride));
      }
      uchar* out = pixels + static_cast<size_t>(y) * bytes_per_line;
      for (size_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
    }
  };
  // A screen's worth of output is split between two threads; small images stay on this one.
  if (static_cast<long long>(new_w) * new_h >= 1'000'000 && std::thread::hardware_concurrency() > 1) {
    const int half = new_h / 2;
    std::thread lower([&] { band(half, new_h); });
    band(0, half);
    lower.join();
  } else {
    band(0, new_h);
  }
  return dst;
}

}  // namespace

QImage resize_lanczos(const QImage& src, int new_w, int new_h) { return resize_filtered(src, new_w, new_h, lanczos3, 3.0); }

QImage resize_bicubic(const QImage& src, int new_w, int new_h) { return resize_filtered(src, new_w, new_h, bicubic, 2.0); }

std::vector<uint8_t> lanczos_rows(const std::function<void(int, uint8_t*)>& source, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max(dw, 0)) * static_cast<size_t>(std::max(dh, 0)));
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return out;
  const Taps& tx = cached_lanczos_taps(sw, dw);
  const Taps& ty = cached_lanczos_taps(sh, dh);
  // Horizontal pass. Each distinct row is filtered once and later equal rows refer to it; within a
  // row, outputs whose taps all read the row's constant middle are that constant.
  std::vector<int> row_id(static_cast<size_t>(sh));
  std::vector<std::vector<float>> rows;
  std::vector<uint8_t> cur(static_cast<size_t>(sw)), prev(static_cast<size_t>(sw));
  for (int y = 0; y < sh; ++y) {
    source(y, cur.data());
    if (y > 0 && std::memcmp(cur.data(), prev.data(), static_cast<size_t>(sw)) == 0) {
      row_id[static_cast<size_t>(y)] = row_id[static_cast<size_t>(y) - 1];
      continue;
    }
    const int mid = sw / 2;
    const uint8_t v = cur[static_cast<size_t>(mid)];
    int a = mid, b = mid;
    while (a > 0 && cur[static_cast<size_t>(a) - 1] == v) --a;
    while (b + 1 < sw && cur[static_cast<size_t>(b) + 1] == v) ++b;
    std::vector<float> r(static_cast<size_t>(dw));
    for (int o = 0; o < dw; ++o) {
      const int first = tx.first[static_cast<size_t>(o)], n = tx.count[static_cast<size_t>(o)];
      if (first >= a && first + n - 1 <= b) {
        r[static_cast<size_t>(o)] = v;
        continue;
      }
      const float* w = tx.w.data() + static_cast<size_t>(o) * static_cast<size_t>(tx.stride);
      const uint8_t* p = cur.data() + first;
      float acc = 0;
      for (int k = 0; k < n; ++k) acc += w[k] * p[k];
      r[static_cast<size_t>(o)] = acc;
    }
    row_id[static_cast<size_t>(y)] = static_cast<int>(rows.size());
    rows.push_back(std::move(r));
    std::swap(cur, prev);
  }
  // Vertical pass; an output row whose taps all read the same distinct row is that row.
  std::vector<float> acc(static_cast<size_t>(dw));
  std::vector<std::vector<uint8_t>> bytes(rows.size());  // distinct rows as bytes, made when first used
  for (int o = 0; o < dh; ++o) {
    const int first = ty.first[static_cast<size_t>(o)], n = ty.count[static_cast<size_t>(o)];
    const float* w = ty.w.data() + static_cast<size_t>(o) * static_cast<size_t>(ty.stride);
    uint8_t* d = out.data() + static_cast<size_t>(o) * static_cast<size_t>(dw);
    const auto id = [&](int k) { return static_cast<size_t>(row_id[static_cast<size_t>(first + k)]); };
    bool same = true;
    for (int k = 1; k < n && same; ++k) same = id(k) == id(0);
    if (same && n > 0) {
      auto& b = bytes[id(0)];
      if (b.empty()) {
        const auto& r = rows[id(0)];
        b.resize(static_cast<size_t>(dw));
        for (size_t x = 0; x < b.size(); ++x) b[x] = to_byte(r[x]);
      }
      std::memcpy(d, b.data(), static_cast<size_t>(dw));
      continue;
    }
    std::fill(acc.begin(), acc.end(), 0.f);
    for (int k = 0; k < n; ++k) add_scaled(acc.data(), rows[id(k)].data(), w[k], dw);
    for (size_t x = 0; x < acc.size(); ++x) d[x] = to_byte(acc[x]);
  }
  return out;
}

std::vector<uint8_t> lanczos_plane(const uint8_t* src, int sw, int sh, int dw, int dh) {
  return lanczos_rows(
      [&](int y, uint8_t* row) {
        std::memcpy(row, src + static_cast<size_t>(y) * static_cast<size_t>(sw), static_cast<size_t>(sw));
      },
      sw, sh, dw, dh);
}

QImage lanczos_resize(const QImage& img, int w, int h) {
  if (img.isNull() || w <= 0 || h <= 0) return {};
  if (img.format() == QImage::Format_Grayscale8) {
    const auto o = lanczos_rows(
        [&](int y, uint8_t* row) { std::memcpy(row, img.constScanLine(y), static_cast<size_t>(img.width())); },
        img.width(), img.height(), w, h);
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
      std::memcpy(out.scanLine(y), o.data() + static_cast<size_t>(y) * static_cast<size_t>(w), static_cast<size_t>(w));
    return out;
  }
  const QImage src = img.format() == QImage::Format_ARGB32_Premultiplied
                         ? img
                         : img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int sw = src.width(), sh = src.height();
  std::vector<uint8_t> res[4];
  for (int c = 0; c < 4; ++c) {
    res[c] = lanczos_rows(
        [&](int y, uint8_t* row) {
          const auto* px = reinterpret_cast<const QRgb*>(src.constScanLine(y));
          for (int x = 0; x < sw; ++x) {
            const QRgb p = px[x];
            row[x] = static_cast<uint8_t>(c == 0 ? qRed(p) : c == 1 ? qGreen(p) : c == 2 ? qBlue(p) : qAlpha(p));
          }
        },
        sw, sh, w, h);
  }
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      const uint8_t a = res[3][i];
      // Ringing can push a colour above its alpha; premultiplied pixels must not exceed it.
      row[x] = qRgba(std::min(res[0][i], a), std::min(res[1][i], a), std::min(res[2][i], a), a);
    }
  }
  return out;
}

}  // namespace orvik
