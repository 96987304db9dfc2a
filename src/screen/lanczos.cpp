#include "screen/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orvik {

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

namespace {

// For every output position, the first contributing input position and its normalised weights.
struct Taps {
  int width = 0;                // taps per output position (the longest run; shorter ones padded with 0)
  std::vector<int> first;       // per output position
  std::vector<float> weights;   // out_size * width
};

using Kernel = double (*)(double);

Taps make_taps(int in_size, int out_size, Kernel kernel, double support) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);  // widen the kernel when shrinking
  const double radius = support * filter_scale;
  Taps t;
  t.width = static_cast<int>(std::ceil(radius)) * 2 + 1;
  t.first.resize(static_cast<size_t>(out_size));
  t.weights.assign(static_cast<size_t>(out_size) * static_cast<size_t>(t.width), 0.0f);
  std::vector<double> w(static_cast<size_t>(t.width));
  for (int o = 0; o < out_size; ++o) {
    // Pixel centres: output o covers input coordinates around (o + 0.5) * scale.
    const double centre = (o + 0.5) * scale;
    const int lo = std::max(static_cast<int>(std::floor(centre - radius + 0.5)), 0);
    const int hi = std::min(static_cast<int>(std::floor(centre + radius + 0.5)), in_size);
    const int n = std::min(hi - lo, t.width);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      w[static_cast<size_t>(k)] = kernel((lo + k - centre + 0.5) / filter_scale);
      sum += w[static_cast<size_t>(k)];
    }
    t.first[static_cast<size_t>(o)] = lo;
    float* dst = t.weights.data() + static_cast<size_t>(o) * static_cast<size_t>(t.width);
    for (int k = 0; k < n; ++k) dst[k] = static_cast<float>(sum != 0 ? w[static_cast<size_t>(k)] / sum : 0.0);
  }
  return t;
}

inline unsigned char to_byte(float v) {
  // Ringing can overshoot the byte range; clamp, then round to nearest.
  v = v < 0.f ? 0.f : (v > 255.f ? 255.f : v);
  return static_cast<unsigned char>(static_cast<int>(v + 0.5f));
}

QImage resize_filtered(const QImage& src_in, int new_w, int new_h, Kernel kernel, double support) {
  if (src_in.isNull() || new_w <= 0 || new_h <= 0) return {};
  const QImage src = src_in.format() == QImage::Format_RGB888 ? src_in : src_in.convertToFormat(QImage::Format_RGB888);
  const int w = src.width(), h = src.height();
  const Taps tx = make_taps(w, new_w, kernel, support);
  const Taps ty = make_taps(h, new_h, kernel, support);

  // Horizontal pass into a small ring of float rows, computed as the vertical pass first needs them:
  // rounding happens once, and the working set stays in cache instead of a full-size float copy.
  const size_t stride = static_cast<size_t>(new_w) * 3;
  const int ring = ty.width + 1;
  std::vector<float> rows(stride * static_cast<size_t>(ring));
  std::vector<int> slot_row(static_cast<size_t>(ring), -1);
  auto hrow = [&](int y) -> const float* {
    const size_t slot = static_cast<size_t>(y % ring);
    float* out = rows.data() + slot * stride;
    if (slot_row[slot] == y) return out;
    slot_row[slot] = y;
    const uchar* row = src.constScanLine(y);
    for (int x = 0; x < new_w; ++x) {
      const int lo = tx.first[static_cast<size_t>(x)];
      const int n = std::min(tx.width, w - lo);
      const float* wt = tx.weights.data() + static_cast<size_t>(x) * static_cast<size_t>(tx.width);
      const uchar* p = row + lo * 3;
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

  QImage dst(new_w, new_h, QImage::Format_RGB888);
  std::vector<float> acc(stride);
  for (int y = 0; y < new_h; ++y) {
    const int lo = ty.first[static_cast<size_t>(y)];
    const int n = std::min(ty.width, h - lo);
    const float* wt = ty.weights.data() + static_cast<size_t>(y) * static_cast<size_t>(ty.width);
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = 0; k < n; ++k) {
      const float wk = wt[k];
      if (wk == 0.0f) continue;
      const float* in = hrow(lo + k);
      for (size_t i = 0; i < stride; ++i) acc[i] += wk * in[i];
    }
    uchar* out = dst.scanLine(y);
    for (size_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
  }
  return dst;
}

}  // namespace

double bicubic(double x) {
  // Keys' cubic convolution with a = -0.5.
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
  return 0;
}

QImage resize_lanczos(const QImage& src, int new_w, int new_h) { return resize_filtered(src, new_w, new_h, lanczos3, 3.0); }

QImage resize_bicubic(const QImage& src, int new_w, int new_h) { return resize_filtered(src, new_w, new_h, bicubic, 2.0); }

}  // namespace orvik
