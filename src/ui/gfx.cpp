#include "ui/gfx.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "screen/resample.h"
#include "ui/look.h"

namespace orvik {

namespace {

// The pixels of row j that lie inside the rounded rectangle [inset, w − inset) ×
// [inset, h − inset) with corner radius R, as [first, end); pixel centres decide. Symmetric by
// construction: mirrored pixels get equal values.
std::pair<int, int> rounded_span(int j, int w, int h, double inset, double R) {
  const double x0 = inset, y0 = inset, x1 = w - inset, y1 = h - inset;
  if (x1 <= x0 || y1 <= y0) return {0, 0};
  R = std::max(0.0, std::min({R, (x1 - x0) / 2, (y1 - y0) / 2}));
  const double cy = j + 0.5;
  if (cy < y0 || cy >= y1) return {0, 0};
  const double dy = std::max({y0 + R - cy, 0.0, cy - (y1 - R)});
  const double half = std::sqrt(std::max(0.0, R * R - dy * dy));
  const double lx = std::max(x0, x0 + R - half), rx = std::min(x1, x1 - R + half);  // inside: lx <= cx < rx
  const int a = std::max(0, static_cast<int>(std::ceil(lx - 0.5)));
  const int b = std::min(w, static_cast<int>(std::ceil(rx - 0.5)));
  return b > a ? std::pair{a, b} : std::pair{0, 0};
}

void fill_span(uint8_t* row, int a, int b) {
  if (b > a) std::memset(row + a, 255, static_cast<size_t>(b - a));
}

// Row j of the filled rounded rectangle.
void rounded_row(int j, int w, int h, double inset, double R, uint8_t* row) {
  std::memset(row, 0, static_cast<size_t>(w));
  const auto [a, b] = rounded_span(j, w, h, inset, R);
  fill_span(row, a, b);
}

// Row j of its outline of width lw: the outer shape less the shape inset by lw.
void outline_row(int j, int w, int h, double R, double lw, uint8_t* row) {
  std::memset(row, 0, static_cast<size_t>(w));
  const auto [a, b] = rounded_span(j, w, h, 0, R);
  const auto [c, d] = rounded_span(j, w, h, lw, std::max(0.0, R - lw));
  if (d <= c) {
    fill_span(row, a, b);
    return;
  }
  fill_span(row, a, std::min(c, b));
  fill_span(row, std::max(d, a), b);
}

// Large scratch buffers come back on every card; keeping them avoids fresh pages each time.
std::vector<float>& scratch(int which, size_t n) {
  thread_local std::vector<float> bufs[2];
  auto& v = bufs[which];
  v.assign(n, 0.f);
  return v;
}

// Multiplies every channel of a premultiplied image by mask / 255.
void apply_mask(QImage& img, const std::vector<uint8_t>& mask) {
  const int w = img.width(), h = img.height();
  for (int y = 0; y < h; ++y) {
    auto* p = reinterpret_cast<QRgb*>(img.scanLine(y));
    const uint8_t* m = mask.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const unsigned k = m[x];
      if (k == 255) continue;
      const QRgb c = p[x];
      p[x] = qRgba((qRed(c) * k + 127) / 255, (qGreen(c) * k + 127) / 255, (qBlue(c) * k + 127) / 255,
                   (qAlpha(c) * k + 127) / 255);
    }
  }
}

// Blends one colour at a per-pixel coverage (0..255) over a premultiplied image, in place:
// the same as compositing a layer of that colour, without making the layer.
void blend_cover(QImage& img, const std::vector<uint8_t>& cover, int ox, int oy, int cw, int ch, const QColor& c) {
  const int a0 = c.alpha();
  const int y_end = std::min(ch, img.height() - oy), x_end = std::min(cw, img.width() - ox);
  for (int y = std::max(0, -oy); y < y_end; ++y) {
    auto* p = reinterpret_cast<QRgb*>(img.scanLine(y + oy));
    const uint8_t* m = cover.data() + static_cast<size_t>(y) * cw;
    for (int x = std::max(0, -ox); x < x_end; ++x) {
      if (!m[x]) continue;
      const unsigned a = (a0 * m[x] + 127) / 255;
      const unsigned inv = 255 - a;
      const QRgb d = p[x + ox];
      p[x + ox] = qRgba((c.red() * a + qRed(d) * inv + 127) / 255, (c.green() * a + qGreen(d) * inv + 127) / 255,
                        (c.blue() * a + qBlue(d) * inv + 127) / 255, a + (qAlpha(d) * inv + 127) / 255);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void gaussian_blur_rows(std::vector<float>& plane, int w, int h, double sigma, int y_from, int y_to);

QImage gfx_gradient(int w, int h, const std::string& c1, const std::string& c2, bool horizontal) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  const int n = horizontal ? w : h;
  const Rgb a = parse_rgb(c1), b = parse_rgb(c2);
  std::vector<QRgb> line(n);
  for (int i = 0; i < n; ++i) {
    const Rgb c = mix_rgb(a, b, static_cast<double>(i) / std::max(n - 1, 1));
    line[i] = qRgb(c[0], c[1], c[2]);
  }
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    if (horizontal) std::memcpy(row, line.data(), sizeof(QRgb) * w);
    else std::fill(row, row + w, line[y]);
  }
  return img;
}

std::vector<BeamWedge> beam_wedges(QPointF origin, double spread, double length, int alpha) {
  std::vector<BeamWedge> out;
  const int alphas[3] = {alpha, alpha / 2, alpha / 4};
  for (int i = 0; i < 3; ++i) {
    const double k = 1 + 0.35 * i;
    QPolygonF tri;
    tri << origin << QPointF(origin.x() - length, origin.y() - length * spread * 0.35 * k)
        << QPointF(origin.x() - length, origin.y() + length * spread * 0.25 * k);
    out.push_back({tri, alphas[i]});
  }
  return out;
}

QImage gfx_beam(QImage img, QPoint origin, double spread, double length, int alpha, double blur) {
  QImage out = to_rgba(std::move(img));
  if (length == 0) length = origin.x();
  const auto wedges = beam_wedges(origin, spread, length, alpha);

  // The layer is one colour at varying alpha, so blurring its alpha alone is exact and four
  // times cheaper. It covers the wedges plus the blur's reach, clipped to what can still reach
  // the image, so light from a wedge cut off by the image edge still bleeds in.
  const int reach = blur > 0 ? static_cast<int>(std::ceil(3 * blur)) : 0;
  QRectF bounds;
  for (const auto& w : wedges) bounds |= w.tri.boundingRect();
  const QRect wanted = bounds.toAlignedRect().adjusted(-reach, -reach, reach, reach);
  const QRect region = wanted & out.rect().adjusted(-reach, -reach, reach, reach);
  if (!region.isEmpty()) {
    QImage layer(region.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
      QPainter p(&layer);
      p.translate(-region.topLeft());
      p.setPen(Qt::NoPen);
      for (const auto& w : wedges) {
        p.setBrush(QColor(0xff, 0xf2, 0xc4, w.alpha));
        p.drawPolygon(w.tri);
      }
    }
    const int lw = region.width(), lh = region.height();
    std::vector<float>& a = scratch(0, static_cast<size_t>(lw) * lh);
    for (int y = 0; y < lh; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
      for (int x = 0; x < lw; ++x) a[static_cast<size_t>(y) * lw + x] = static_cast<float>(qAlpha(row[x]));
    }
    // Rows of the layer above or below the image feed the blur but are never shown.
    gaussian_blur_rows(a, lw, lh, blur, -region.y(), out.height() - region.y());
    std::vector<uint8_t> cover(a.size());
    for (size_t i = 0; i < a.size(); ++i) cover[i] = to_byte(a[i]);
    blend_cover(out, cover, region.x(), region.y(), lw, lh, QColor(0xff, 0xf2, 0xc4, 255));
  }
  // The glowing source on top of the blurred light.
  {
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const std::pair<int, int> discs[3] = {{11, 90}, {6, 190}, {3, 255}};
    for (const auto& [r, a] : discs) {
      p.setBrush(QColor(255, 230, 150, a));
      p.drawEllipse(QRectF(origin.x() - r, origin.y() - r, 2 * r + 1, 2 * r + 1));
    }
  }
  return out;
}

QImage& gfx_stars(QImage& img, int n, unsigned seed, std::optional<Area> area) {
  const Area ar = area.value_or(Area{0, 0, img.width(), img.height()});
  // mt19937 is fully specified by the standard, so the same seed gives the same stars on every
  // build; the ranges are mapped by hand because the standard distributions are not portable.
  std::mt19937 rng(seed);
  auto whole = [&](int lo, int hi) { return hi <= lo ? lo : lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  for (int i = 0; i < n; ++i) {
    const int x = whole(ar.x0, ar.x1 - 1);
    const int y = whole(ar.y0, ar.y1 - 1);
    const int a = whole(90, 220);
    plot_point(img, x, y, QColor(255, 255, 255, a));
    const double f = rng() / 4294967296.0;
    if (f < 0.25) plot_point(img, x + 1, y, QColor(255, 255, 255, a / 2));
  }
  return img;
}

QImage round_mask(int w, int h, int r, int ss) {
  const int W = w * ss, H = h * ss;
  const double R = static_cast<double>(r) * ss;
  const auto small = lanczos_rows([&](int y, uint8_t* row) { rounded_row(y, W, H, 0, R, row); }, W, H, w, h);
  QImage m(w, h, QImage::Format_Grayscale8);
  for (int y = 0; y < h; ++y) std::memcpy(m.scanLine(y), small.data() + static_cast<size_t>(y) * w, w);
  return m;
}

QImage gfx_round(QImage img, int r, std::optional<QColor> bg, bool hard, std::optional<QColor> outline, int ow,
                 int ss) {
  QImage out = to_rgba(std::move(img));
  const int w = out.width(), h = out.height();
  if (w == 0 || h == 0) return out;
  const int W = w * ss, H = h * ss;
  if (r > 0) {
    const double R = static_cast<double>(r) * ss;
    auto mask = lanczos_rows([&](int y, uint8_t* row) { rounded_row(y, W, H, 0, R, row); }, W, H, w, h);
    if (hard)
      for (auto& v : mask) v = hard_threshold(v);
    apply_mask(out, mask);
  }
  if (outline) {
    // The band between the rounded rectangle and the same one inset by the line width.
    const double R = std::max(r, 0) * static_cast<double>(ss);
    const double lw = static_cast<double>(ow) * ss;
    const auto cover = lanczos_rows([&](int y, uint8_t* row) { outline_row(y, W, H, R, lw, row); }, W, H, w, h);
    blend_cover(out, cover, 0, 0, w, h, *outline);
  }
  if (bg) {
    // Over an opaque background: out + bg × (1 − alpha), then every pixel is opaque, which is
    // exactly the RGB32 layout.
    const unsigned br = bg->red(), bgc = bg->green(), bb = bg->blue();
    for (int y = 0; y < h; ++y) {
      auto* p = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const QRgb d = p[x];
        const unsigned inv = 255 - qAlpha(d);
        p[x] = inv == 0 ? (d | 0xff000000u)
                        : qRgb(qRed(d) + (br * inv + 127) / 255, qGreen(d) + (bgc * inv + 127) / 255,
                               qBlue(d) + (bb * inv + 127) / 255);
      }
    }
    out.reinterpretAsFormat(QImage::Format_RGB32);
  }
  return out;
}

QImage gfx_pill(int w, int h, const QColor& fill, std::optional<QColor> outline, std::optional<QColor> bg, int ow) {
  QImage img = blank_rgba(w, h);
  img.fill(fill);
  return gfx_round(img, h / 2, bg, false, outline, ow, 3);
}

QPixmap gfx_photo(const QImage& img) { return QPixmap::fromImage(img); }

// ---------------------------------------------------------------------------------------------

QImage to_rgba(QImage img) {
  // Already RGBA: shared, and copied only when someone writes to it while another holds it.
  if (img.format() == QImage::Format_ARGB32_Premultiplied) return img;
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage flatten(const QImage& img) {
  QImage src = img.convertToFormat(QImage::Format_ARGB32);  // un-premultiplied colours
  QImage out(src.width(), src.height(), QImage::Format_RGB32);
  for (int y = 0; y < src.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) d[x] = s[x] | 0xff000000u;
  }
  return out;
}

void composite(QImage& base, const QImage& layer, int x, int y) {
  QPainter p(&base);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.drawImage(x, y, layer);
}

void plot_point(QImage& img, int x, int y, const QColor& c) {
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return;
  const int a = c.alpha();
  const QColor under = img.pixelColor(x, y);
  if (!img.hasAlphaChannel()) {
    auto mix = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
    img.setPixelColor(x, y, QColor(mix(c.red(), under.red()), mix(c.green(), under.green()), mix(c.blue(), under.blue())));
    return;
  }
  // Source-over with straight colours: out_a = a + d_a (1 − a); out_c = (c a + d_c d_a (1 − a)) / out_a.
  const double sa = a / 255.0, da = under.alpha() / 255.0;
  const double oa = sa + da * (1 - sa);
  if (oa <= 0) return;
  auto ch = [&](int s, int d) { return static_cast<int>(std::lround((s * sa + d * da * (1 - sa)) / oa)); };
  img.setPixelColor(x, y, QColor(ch(c.red(), under.red()), ch(c.green(), under.green()), ch(c.blue(), under.blue()),
                                 static_cast<int>(std::lround(oa * 255))));
}

QImage blank_rgba(int w, int h) {
  QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

void gaussian_blur_rows(std::vector<float>& plane, int w, int h, double sigma, int y_from, int y_to) {
  if (sigma <= 0 || w <= 0 || h <= 0) return;
  const int rad = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> k(2 * rad + 1);
  double sum = 0;
  for (int i = -rad; i <= rad; ++i) sum += k[i + rad] = std::exp(-(i * i) / (2 * sigma * sigma));
  // cum[j] = k[-rad] + … + k[j − rad − 1]: the kernel's weight over a range of taps in O(1).
  std::vector<float> kf(2 * rad + 1);
  std::vector<double> cum(2 * rad + 2, 0.0);
  for (int j = 0; j <= 2 * rad; ++j) {
    kf[j] = static_cast<float>(k[j] / sum);
    cum[j + 1] = cum[j] + k[j] / sum;
  }

  // Horizontal pass, run by run: a run of n equal values v adds v × (the kernel's weight over
  // the taps that fall inside the run) to each output it reaches. That is the same convolution,
  // but drawn shapes are long runs, so it costs a few operations per output instead of 2·rad + 1.
  std::vector<float>& tmp = scratch(1, plane.size());
  std::vector<std::pair<int, int>> span(h, {0, 0});  // non-zero columns of each blurred row
  for (int y = 0; y < h; ++y) {
    const float* src = plane.data() + static_cast<size_t>(y) * w;
    float* dst = tmp.data() + static_cast<size_t>(y) * w;
    int lo_x = w, hi_x = 0;
    for (int s0 = 0; s0 < w;) {
      const float v = src[s0];
      int e = s0 + 1;
      while (e < w && src[e] == v) ++e;
      if (v != 0.f) {
        const int x0 = std::max(0, s0 - rad), x1 = std::min(w, e + rad);
        lo_x = std::min(lo_x, x0);
        hi_x = std::max(hi_x, x1);
        for (int x = x0; x < x1; ++x) {
          const int lo = std::max(-rad, s0 - x), hi = std::min(rad, e - 1 - x);
          if (hi >= lo) dst[x] += static_cast<float>(v * (cum[hi + rad + 1] - cum[lo + rad]));
        }
      }
      s0 = e;
    }
    if (hi_x > lo_x) span[y] = {lo_x, hi_x};
  }
  // Vertical pass: each output row is a weighted sum of whole rows, over their non-zero part.
  const int from = std::max(0, y_from), to = y_to < 0 ? h : std::min(h, y_to);
  std::fill(plane.begin(), plane.end(), 0.f);
  for (int y = from; y < to; ++y) {
    float* dst = plane.data() + static_cast<size_t>(y) * w;
    const int i0 = std::max(-rad, -y), i1 = std::min(rad, h - 1 - y);
    for (int i = i0; i <= i1; ++i) {
      const auto [a, b] = span[y + i];
      if (b > a) add_scaled(dst + a, tmp.data() + static_cast<size_t>(y + i) * w + a, kf[i + rad], b - a);
    }
  }
}

void gaussian_blur_plane(std::vector<float>& plane, int w, int h, double sigma) {
  gaussian_blur_rows(plane, w, h, sigma, 0, h);
}

QImage gaussian_blur(const QImage& img, double sigma) {
  QImage out = to_rgba(img);
  const int w = out.width(), h = out.height();
  std::vector<float> ch[4];
  for (auto& c : ch) c.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(out.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      ch[0][i] = qRed(row[x]);
      ch[1][i] = qGreen(row[x]);
      ch[2][i] = qBlue(row[x]);
      ch[3][i] = qAlpha(row[x]);
    }
  }
  for (auto& c : ch) gaussian_blur_plane(c, w, h, sigma);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const uint8_t a = to_byte(ch[3][i]);
      row[x] = qRgba(std::min(to_byte(ch[0][i]), a), std::min(to_byte(ch[1][i]), a), std::min(to_byte(ch[2][i]), a), a);
    }
  }
  return out;
}

}  // namespace orvik
