#pragma once
// Comparing rendered images with reviewed reference images under tests/data/ref/.
#include <QImage>
#include <string>

namespace orvik::test {

struct ImageDiff {
  bool same_size = false;
  double mean = 0;        // mean absolute channel difference
  double far_share = 0;   // share of pixels whose largest channel difference exceeds 48
};

ImageDiff compare_images(const QImage& a, const QImage& b);

// Compares `actual` with tests/data/ref/<name>.png. With ORVIK_WRITE_REFS=1 in the environment
// the reference is (re)written instead and the check passes. On a mismatch the actual image is
// saved beside the test binary as <name>.actual.png. Returns an empty text when it matches,
// else what differs.
std::string check_reference(const QImage& actual, const std::string& name, double max_mean = 1.5,
                            double max_far_share = 0.002);

}  // namespace orvik::test
