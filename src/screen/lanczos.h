#pragma once
// Lanczos-3 resampling of RGB images (separable, normalised weights), used to enlarge screen
// captures before recognition: small screen fonts read much better at twice the size.
#include <QImage>

namespace orvik {

// The image resized to new_w x new_h with a Lanczos-3 filter, as Format_RGB888. The filter widens
// with the reduction factor when shrinking, so shrinking does not alias. Empty input or target
// size gives a null image.
QImage resize_lanczos(const QImage& src, int new_w, int new_h);

// Bicubic (Keys, a = -0.5) resampling with the same conventions; used for the vision picture.
QImage resize_bicubic(const QImage& src, int new_w, int new_h);
double bicubic(double x);

// The Lanczos-3 kernel: sinc(x) * sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

}  // namespace orvik
