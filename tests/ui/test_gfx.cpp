// The palette helpers and the drawn graphics, checked on the pixels they produce.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <cmath>
#include <numeric>

#include "ui/gfx.h"
#include "ui/look.h"
#include "ui/scale.h"

using namespace orvik;

namespace {

// Changes the global UI_SCALE for one scope. The member initializer saves the old value before the
// constructor body overwrites it, and the destructor puts it back even when a test leaves early.
struct ScaleGuard {
  double old = UI_SCALE;
  explicit ScaleGuard(double s) { UI_SCALE = s; }
  ~ScaleGuard() { UI_SCALE = old; }
};

QImage solid(int w, int h, const QColor& c) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(c);
  return img;
}

// Returns the alpha values row by row, so the pixel (x, y) is at y * width + x. Converting first
// gives one known format, whatever the drawing function returned.
std::vector<int> alphas(const QImage& img) {
  std::vector<int> out;
  const QImage a = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) out.push_back(qAlpha(a.pixel(x, y)));
  return out;
}

}  // namespace

TEST(Px, RoundsToNearestWithTiesToEven) {
  struct Case {
    double scale, n;
    int want;
  } cases[] = {
      {1.0, 10, 10}, {1.0, 17, 17}, {1.25, 10, 12}, {1.25, 14, 18}, {1.25, 34, 42}, {1.25, 36, 45},
      {1.5, 10, 15}, {1.5, 25, 38}, {1.5, 5, 8},   {1.5, 3, 4},    {1.5, 150, 225}, {2.0, 440, 880},
      {1.0, 12.5, 12}, {1.0, 17.5, 18},
  };
  for (const auto& c : cases) {
    // px reads the global scale that the guard sets, while px_at gets it as an argument; both must
    // agree.
    ScaleGuard g(c.scale);
    EXPECT_EQ(px(c.n), c.want) << c.n << " at " << c.scale;
    EXPECT_EQ(px_at(c.n, c.scale), c.want);
  }
}

// Any leading hashes are skipped, letter case does not matter and text after the sixth digit is
// ignored. Too few digits or a non-hex digit throws. In mix_rgb, weight 0 gives the first colour
// and weight 1 the second.
TEST(Colour, RgbReadsSixDigitsAfterHashes) {
  EXPECT_EQ(parse_rgb("#3fd8e0"), (Rgb{63, 216, 224}));
  EXPECT_EQ(parse_rgb("##3FD8E0 орвик"), (Rgb{63, 216, 224}));
  EXPECT_EQ(parse_rgb("ff0000"), (Rgb{255, 0, 0}));
  EXPECT_THROW(parse_rgb("#fff"), std::invalid_argument);
  EXPECT_THROW(parse_rgb("#12345g"), std::invalid_argument);
  EXPECT_EQ(mix_rgb({0, 100, 255}, {255, 0, 0}, 0.0), (Rgb{0, 100, 255}));
  EXPECT_EQ(mix_rgb({0, 100, 255}, {255, 0, 0}, 1.0), (Rgb{255, 0, 0}));
  EXPECT_EQ(mix_rgb({0, 100, 255}, {255, 0, 0}, 0.5), (Rgb{127, 50, 127}));  // truncated
}

TEST(Gradient, EndsAreTheGivenColours) {
  const QImage v = gfx_gradient(5, 10, "#0d2a5e", "#081c45");
  EXPECT_FALSE(v.hasAlphaChannel());
  EXPECT_EQ(v.pixel(3, 0), qRgb(0x0d, 0x2a, 0x5e));
  EXPECT_EQ(v.pixel(3, 9), qRgb(0x08, 0x1c, 0x45));
  EXPECT_EQ(v.pixel(0, 4), v.pixel(4, 4));  // each row one colour

  // With the last argument true the colours run from left to right, so the column decides and the
  // row does not.
  const QImage h = gfx_gradient(2, 3, "#000000", "#ffffff", true);
  EXPECT_EQ(h.pixel(0, 2), qRgb(0, 0, 0));
  EXPECT_EQ(h.pixel(1, 0), qRgb(255, 255, 255));

  // A single row is both the first and the last; the first colour wins.
  const QImage one = gfx_gradient(4, 1, "#102030", "#ffffff");
  EXPECT_EQ(one.pixel(2, 0), qRgb(0x10, 0x20, 0x30));
}

TEST(Points, WhiteAtAlpha90OnBlackIsOpaqueGrey) {
  QImage rgb(3, 3, QImage::Format_RGB32);
  rgb.fill(Qt::black);
  // White at alpha 90 over black gives 255 * 90 / 255 = 90 in each channel.
  plot_point(rgb, 1, 1, QColor(255, 255, 255, 90));
  EXPECT_EQ(rgb.pixel(1, 1), qRgb(90, 90, 90));
  EXPECT_FALSE(rgb.hasAlphaChannel());

  QImage rgba = solid(3, 3, Qt::black);
  plot_point(rgba, 1, 1, QColor(255, 255, 255, 90));
  EXPECT_EQ(rgba.pixelColor(1, 1), QColor(90, 90, 90, 255));
  plot_point(rgba, 5, 5, Qt::white);  // outside: nothing happens
}

TEST(Beam, WedgesNestWithHalvedAlphas) {
  const auto w = beam_wedges({300, 40}, 0.55, 200, 85);
  ASSERT_EQ(w.size(), 3u);
  // Each alpha is half the one before, rounded down: 85, 42, 21.
  EXPECT_EQ(w[0].alpha, 85);
  EXPECT_EQ(w[1].alpha, 42);
  EXPECT_EQ(w[2].alpha, 21);
  for (int i = 0; i < 3; ++i) {
    // The wedges widen by 1, 1.35 and 1.7. For the first, the far corners are at x = 300 - 200 =
    // 100, with y = 40 - 38.5 = 1.5 above and 40 + 27.5 = 67.5 below.
    const double k = 1 + 0.35 * i;
    EXPECT_EQ(w[i].tri[0], QPointF(300, 40));
    EXPECT_DOUBLE_EQ(w[i].tri[1].y(), 40 - 200 * 0.55 * 0.35 * k);
    EXPECT_DOUBLE_EQ(w[i].tri[2].y(), 40 + 200 * 0.55 * 0.25 * k);
    EXPECT_DOUBLE_EQ(w[i].tri[1].x(), 100);
  }
}

TEST(Beam, UnblurredLayerShowsEachWedgeAlphaAndReachesTheLeftEdge) {
  const QImage base = solid(400, 120, Qt::transparent);
  const QImage out = gfx_beam(base, {300, 60}, 0.55, 0, 85, 0).convertToFormat(QImage::Format_ARGB32);
  // 100 px left of the source the upper wedge edges lie at 60 − 100·0.55·0.35·k: 34.0 for the
  // middle wedge and 27.3 for the outer one, so y = 30 is lit by the outer wedge alone.
  EXPECT_EQ(qAlpha(out.pixel(200, 30)), 21);
  // Inside all three: 85, then 42 over it, then 21 over that.
  const double inner = 42 + 85 * (1 - 42 / 255.0);
  // inner is 113, so the expected alpha is about 124.7; the tolerance of 1 allows for rounding in
  // 8-bit blending.
  EXPECT_NEAR(qAlpha(out.pixel(200, 60)), 21 + inner * (1 - 21 / 255.0), 1.0);
  EXPECT_GT(qAlpha(out.pixel(1, 60)), 0);  // no length: the light reaches the left edge
  // At 50 px from the source the outer wedge's upper edge is at about y = 43.6, far below this
  // point.
  EXPECT_EQ(qAlpha(out.pixel(250, 5)), 0);
  EXPECT_EQ(out.pixelColor(300, 60), QColor(255, 230, 150, 255));  // the source's core
}

TEST(Beam, BlurSpreadsLightBeyondTheWedge) {
  const QImage base = solid(400, 200, Qt::black);
  const QImage sharp = gfx_beam(base, {300, 100}, 0.55, 200, 85, 0);
  const QImage soft = gfx_beam(base, {300, 100}, 0.55, 200, 85, 6);
  // 4 px above the outer wedge's upper edge near its far end: dark when sharp, lit when blurred.
  const int y = static_cast<int>(100 - 190 * 0.55 * 0.35 * 1.7) - 4;
  // The outer edge is at about y = 37.8 here, truncated to 37, so the probe is at y = 33.
  EXPECT_EQ(sharp.pixelColor(110, y), QColor(0, 0, 0));
  EXPECT_GT(soft.pixelColor(110, y).red(), 0);
  EXPECT_EQ(soft.pixelColor(5, 100), QColor(0, 0, 0));  // the wedge ends at x = 100
}

// A single bright point is blurred, so the result is the blur's own shape. With deviation 4 the
// border is 10 deviations away from the centre, so practically nothing is lost there and the sum
// stays at 1000.
TEST(Blur, IsAGaussianOfTheGivenDeviation) {
  const int n = 81;
  std::vector<float> p(n * n, 0.f);
  p[40 * n + 40] = 1000.f;
  gaussian_blur_plane(p, n, n, 4.0);
  const double sum = std::accumulate(p.begin(), p.end(), 0.0);
  EXPECT_NEAR(sum, 1000.0, 0.5);
  const double c = p[40 * n + 40];
  for (int d : {1, 3, 6, 9}) {
    // The Gaussian's exponent divides by 2 * 4 * 4 = 32, so 3 px away the value is exp(-9 / 32),
    // about 0.755 of the centre. Dividing by the centre value removes the normalising factor.
    EXPECT_NEAR(p[40 * n + 40 + d] / c, std::exp(-d * d / 32.0), 1e-4) << d;
    // On the diagonal the squared distance is 2 * d * d.
    EXPECT_NEAR(p[(40 + d) * n + 40 + d] / c, std::exp(-2 * d * d / 32.0), 1e-4) << d;
  }
  EXPECT_FLOAT_EQ(p[40 * n + 40 + 3], p[40 * n + 40 - 3]);
}

// The same seed must reproduce the image exactly, and another seed must change it. The copies are
// detached, so drawing on one leaves the others alone.
TEST(Stars, SameSeedSameStars) {
  QImage a = gfx_gradient(200, 60, "#0d2d6b", "#0e6f96", true), b = a.copy(), c = a.copy();
  const QImage before = a.copy();
  gfx_stars(a, 12, 7, Area{60, 4, 160, 54});
  gfx_stars(b, 12, 7, Area{60, 4, 160, 54});
  gfx_stars(c, 12, 8, Area{60, 4, 160, 54});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, before);
  // Only changed pixels are checked against the area, since an unchanged one says nothing about
  // where stars were drawn.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x)
      if (a.pixel(x, y) != before.pixel(x, y)) {
        EXPECT_TRUE(x >= 60 && x <= 160 && y >= 4 && y < 54) << x << "," << y;  // x + 1 may reach 160
      }
}

// The cut lies between 140 and 141, so a hard edge has only fully transparent and fully opaque
// pixels, while the soft one has values between them.
TEST(Round, HardThresholdIsAbove140) {
  EXPECT_EQ(hard_threshold(140), 0);
  EXPECT_EQ(hard_threshold(141), 255);
  EXPECT_EQ(hard_threshold(0), 0);
  const QImage hard = gfx_round(solid(80, 50, Qt::red), 16, std::nullopt, true);
  const QImage soft = gfx_round(solid(80, 50, Qt::red), 16);
  for (int a : alphas(hard)) EXPECT_TRUE(a == 0 || a == 255) << a;
  const auto sa = alphas(soft);
  EXPECT_TRUE(std::any_of(sa.begin(), sa.end(), [](int a) { return a > 0 && a < 255; }));
  // The threshold is applied to the same mask the soft edge shows.
  const QImage mask = round_mask(80, 50, 16);
  const auto ha = alphas(hard);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(ha[y * 80 + x], hard_threshold(mask.constScanLine(y)[x])) << x << "," << y;
}

TEST(Round, CornersShowTheBackgroundAndTheMiddleStays) {
  const QColor bg(0x0a, 0x21, 0x50);
  const QImage out = gfx_round(solid(100, 60, QColor(200, 100, 50)), 16, bg);
  EXPECT_FALSE(out.hasAlphaChannel());
  // The point (2, 1) also lies outside the arc: its centre is about 19.8 px from the corner
  // circle's centre at (16, 16), more than the radius of 16.
  for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 59}, {99, 59}, {2, 1}}) EXPECT_EQ(out.pixelColor(x, y), bg);
  EXPECT_EQ(out.pixelColor(50, 30), QColor(200, 100, 50));
  EXPECT_EQ(out.pixelColor(0, 30), QColor(200, 100, 50));  // straight edges are not rounded
  // Mirrored corners are equal.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(out.pixel(x, y), out.pixel(99 - x, 59 - y)) << x << "," << y;
}

TEST(Round, ZeroRadiusKeepsAlphaAndDrawsASquareOutline) {
  QImage img = solid(20, 10, QColor(0, 0, 0, 0));
  // One half-transparent pixel in a clear image shows whether the existing alpha survives the
  // rounding and the outline.
  img.setPixelColor(5, 5, QColor(0, 0, 255, 128));
  const QImage out = gfx_round(img, 0, std::nullopt, false, QColor(255, 0, 0, 255));
  EXPECT_EQ(out.pixelColor(5, 5).alpha(), 128);
  EXPECT_EQ(out.pixelColor(10, 4).alpha(), 0);
  // The four corners and two edge points must all be covered; a rounded outline would leave the
  // corners clear.
  for (auto [x, y] : {std::pair{0, 0}, {19, 0}, {0, 9}, {19, 9}, {10, 0}, {0, 5}})
    EXPECT_GE(out.pixelColor(x, y).alpha(), 230) << x << "," << y;
}

TEST(Pill, RadiusIsHalfTheHeight) {
  // The odd height covers the integer division: 28 gives radius 14 and 35 gives 17.
  for (int h : {28, 35}) {
    const QImage pill = gfx_pill(90, h, QColor(1, 2, 3), std::nullopt, std::nullopt);
    const QImage exact = gfx_round(solid(90, h, QColor(1, 2, 3)), h / 2);
    EXPECT_EQ(alphas(pill), alphas(exact)) << h;
    // A radius 2 px smaller must give a different mask, which shows that the comparison above can
    // tell radii apart.
    EXPECT_NE(alphas(pill), alphas(gfx_round(solid(90, h, QColor(1, 2, 3)), h / 2 - 2))) << h;
  }
  // Over a background the pill is opaque and its corners are the background.
  const QImage on_card = gfx_pill(60, 24, QColor(0x12, 0x3a, 0x6e), QColor(0x21, 0x50, 0x8f));
  EXPECT_FALSE(on_card.hasAlphaChannel());
  EXPECT_EQ(on_card.pixelColor(0, 0), QColor(0x11, 0x30, 0x6b));
  EXPECT_EQ(on_card.pixelColor(30, 12), QColor(0x12, 0x3a, 0x6e));
}

TEST(Lanczos, KeepsConstantsAndAverages) {
  std::vector<uint8_t> flat(90 * 60, 200);
  // A constant plane must come back unchanged, also at the borders, where the filter reaches past
  // the image.
  for (uint8_t v : lanczos_plane(flat.data(), 90, 60, 30, 20)) EXPECT_EQ(v, 200);
  // A half-black, half-white plane scaled by 3 stays black and white away from the edge.
  std::vector<uint8_t> half(90 * 9, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 45; x < 90; ++x) half[y * 90 + x] = 255;
  // The step at x = 45 falls at 45 / 3 = 15, between output samples 14 and 15. Those two get loose
  // bounds because the filter mixes both sides there, while the ends must be exact.
  const auto s = lanczos_plane(half.data(), 90, 9, 30, 3);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[29], 255);
  EXPECT_GT(s[15], 100);
  EXPECT_LT(s[14], 155);
}

int main(int argc, char** argv) {
  // Must be set before the application object exists, since that is when Qt picks its platform
  // plugin; offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
