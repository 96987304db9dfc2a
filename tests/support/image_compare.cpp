/*
 * Measures how far two images differ per channel and turns that into a pass or a readable failure
 * text for tests. check_reference() loads the stored PNG, or writes it in write mode, then judges
 * the numbers from compare_images() against its two limits. An empty string means success
 * throughout.
 */
#include "support/image_compare.h"

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <cstdlib>

namespace orvik::test {

ImageDiff compare_images(const QImage& a0, const QImage& b0) {
  ImageDiff d;
  // The numbers stay 0 here, so callers must test same_size before trusting a low mean.
  if (a0.size() != b0.size()) return d;
  d.same_size = true;
  // One 32-bit format for both lets each scan line be read as QRgb.
  const QImage a = a0.convertToFormat(QImage::Format_ARGB32), b = b0.convertToFormat(QImage::Format_ARGB32);
  double sum = 0;
  long far = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int dr = std::abs(qRed(pa[x]) - qRed(pb[x])), dg = std::abs(qGreen(pa[x]) - qGreen(pb[x]));
      const int db = std::abs(qBlue(pa[x]) - qBlue(pb[x])), da = std::abs(qAlpha(pa[x]) - qAlpha(pb[x]));
      sum += dr + dg + db + da;
      // A largest difference of 48 is still near; 49 counts as far.
      if (std::max({dr, dg, db, da}) > 48) ++far;
    }
  }
  const double n = static_cast<double>(a.width()) * a.height();
  // Two pixels with one red channel off by 80 give 80 / (4 * 2) = 10; an empty image gives 0.
  d.mean = n ? sum / (4 * n) : 0;
  d.far_share = n ? far / n : 0;
  return d;
}

std::string check_reference(const QImage& actual, const std::string& name, double max_mean, double max_far_share) {
  const QString ref = QString::fromStdString(std::string(ORVIK_TEST_DATA) + "/ref/" + name + ".png");
  if (const char* w = std::getenv("ORVIK_WRITE_REFS"); w && std::string(w) == "1") {
    QDir().mkpath(QString::fromStdString(std::string(ORVIK_TEST_DATA) + "/ref"));
    return actual.save(ref) ? "" : "cannot write " + ref.toStdString();
  }
  const QImage expected(ref);
  if (expected.isNull()) return "no reference image " + ref.toStdString() + " (run with ORVIK_WRITE_REFS=1, then review it)";
  const ImageDiff d = compare_images(actual, expected);
  // At 0.002, a 100x100 image passes with 20 far pixels and fails with 21.
  if (d.same_size && d.mean <= max_mean && d.far_share <= max_far_share) return "";
  actual.save(QString::fromStdString(name + ".actual.png"));
  if (!d.same_size)
    return name + ": size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + " against " +
           std::to_string(expected.width()) + "x" + std::to_string(expected.height());
  return name + ": mean difference " + std::to_string(d.mean) + ", far pixels " + std::to_string(d.far_share * 100) + "%";
}

}  // namespace orvik::test
