// The Lanczos-3 enlargement used before recognition: the kernel, normalisation, and agreement
// with a direct (non-separable, double precision) evaluation of the same filter.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "screen/resample.h"

namespace orvik {
namespace {

TEST(Lanczos, Kernel) {
  EXPECT_DOUBLE_EQ(lanczos3(0), 1.0);
  for (double x : {1.0, 2.0, -1.0, -2.0, 3.0, -3.0, 3.5, 10.0}) EXPECT_NEAR(lanczos3(x), 0.0, 1e-15) << x;
  // sinc(0.5) * sinc(1/6) = (2/pi) * (sin(pi/6) / (pi/6)).
  EXPECT_NEAR(lanczos3(0.5), (2 / std::numbers::pi) * (0.5 / (std::numbers::pi / 6)), 1e-12);
  EXPECT_DOUBLE_EQ(lanczos3(1.5), lanczos3(-1.5));
  EXPECT_LT(lanczos3(1.5), 0.0);  // the negative lobe that sharpens edges
}

// One output channel value straight from the definition: weights over the whole input, normalised
// per axis, no intermediate rounding.
double direct(const QImage& src, int ox, int oy, int c, double sx, double sy) {
  auto weights = [](int n, double centre, double fscale) {
    std::vector<double> w(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      w[static_cast<size_t>(i)] = lanczos3((i + 0.5 - centre) / fscale);
      sum += w[static_cast<size_t>(i)];
    }
    for (auto& v : w) v /= sum;
    return w;
  };
  const auto wx = weights(src.width(), (ox + 0.5) * sx, std::max(sx, 1.0));
  const auto wy = weights(src.height(), (oy + 0.5) * sy, std::max(sy, 1.0));
  double v = 0;
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x)
      v += wx[static_cast<size_t>(x)] * wy[static_cast<size_t>(y)] * src.constScanLine(y)[3 * x + c];
  return std::clamp(v, 0.0, 255.0);
}

TEST(Lanczos, MatchesDirectEvaluation) {
  std::mt19937 rng(7);
  QImage src(23, 17, QImage::Format_RGB888);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width() * 3; ++x) src.scanLine(y)[x] = static_cast<uchar>(rng() % 256);
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{46, 34}, Case{69, 51}, Case{30, 17}, Case{11, 9}}) {
    const QImage out = resize_lanczos(src, c.w, c.h);
    ASSERT_EQ(out.size(), QSize(c.w, c.h));
    ASSERT_EQ(out.format(), QImage::Format_RGB888);
    const double sx = 23.0 / c.w, sy = 17.0 / c.h;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(out.constScanLine(y)[3 * x + ch], direct(src, x, y, ch, sx, sy), 0.51)
              << c.w << "x" << c.h << " at " << x << "," << y << " channel " << ch;
  }
}

// A screen's worth of output is computed in two bands of rows on two threads: the rows on both
// sides of the seam, and the first and last, are what the definition gives.
TEST(Lanczos, ScreenSizedEnlargementIsTheSameAcrossItsBands) {
  std::mt19937 rng(11);
  QImage src(640, 400, QImage::Format_RGB888);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width() * 3; ++x) src.scanLine(y)[x] = static_cast<uchar>(rng() % 256);
  const QImage out = resize_lanczos(src, 1280, 800);
  ASSERT_EQ(out.size(), QSize(1280, 800));
  for (int y : {0, 1, 398, 399, 400, 401, 799})
    for (int x : {0, 5, 333, 640, 1279})
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_NEAR(out.constScanLine(y)[3 * x + ch], direct(src, x, y, ch, 0.5, 0.5), 0.51)
            << "at " << x << "," << y << " channel " << ch;
}

TEST(Lanczos, FlatStaysFlatAndFormatsAreConverted) {
  QImage flat(10, 6, QImage::Format_ARGB32);
  flat.fill(QColor(12, 200, 77));
  const QImage out = resize_lanczos(flat, 20, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(out.pixelColor(x, y), QColor(12, 200, 77)) << x << "," << y;
  EXPECT_TRUE(resize_lanczos(QImage(), 10, 10).isNull());
  EXPECT_TRUE(resize_lanczos(flat, 0, 10).isNull());
}

}  // namespace
}  // namespace orvik
