#pragma once
// Image resampling for the whole program: Lanczos-3 enlargement of screen captures before
// recognition (small fonts read much better at twice the size), bicubic reduction of the vision
// picture, and Lanczos resampling of the interface's drawn shapes and logos. One kernel, one set of
// weights: every filter widens with the reduction factor when shrinking, so shrinking does not alias.
#include <QImage>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvik {

// The Lanczos-3 kernel: sinc(x) * sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);
// Keys' cubic convolution kernel with a = -0.5.
double bicubic(double x);

// The image resized to new_w x new_h as Format_RGB888. Empty input or target size gives a null
// image.
QImage resize_lanczos(const QImage& src, int new_w, int new_h);
QImage resize_bicubic(const QImage& src, int new_w, int new_h);

// Lanczos-3 resampling of an 8-bit plane of sw × sh to dw × dh.
std::vector<uint8_t> lanczos_plane(const uint8_t* src, int sw, int sh, int dw, int dh);
// The same for a plane produced row by row: source(y, row) writes the sw values of row y. Large
// shapes drawn at a multiple of their size never need the whole plane in memory, and runs of equal
// rows (the straight middle of a rounded rectangle) are filtered once.
std::vector<uint8_t> lanczos_rows(const std::function<void(int, uint8_t*)>& source, int sw, int sh, int dw, int dh);
// Lanczos-3 resampling of an image with alpha: Format_Grayscale8 stays a mask; anything else comes
// back as Format_ARGB32_Premultiplied.
QImage lanczos_resize(const QImage& img, int w, int h);

// dst[x] += k * src[x] for x in [0, n), eight lanes at a time.
void add_scaled(float* __restrict dst, const float* __restrict src, float k, int n);
// A filtered value as a byte: clamped to 0..255 (ringing overshoots), rounded to nearest.
inline uint8_t to_byte(float v) { return static_cast<uint8_t>((v < 0.f ? 0.f : (v > 255.f ? 255.f : v)) + 0.5f); }

}  // namespace orvik
