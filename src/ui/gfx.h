#pragma once
// Drawn graphics: gradients, a light beam, stars, rounded and pill shapes, rendered into images
// that windows then show. Nothing here touches a window, so any thread may call it.
//
// Images are passed by value: QImage shares its pixels until written, so pass std::move(img)
// when the original is no longer needed and the operation works on it without a copy.
//
// Image formats: opaque images are QImage::Format_RGB32; images with alpha are
// QImage::Format_ARGB32_Premultiplied (convert others with to_rgba()). Compositing is source-over
// everywhere. Sizes and coordinates are plain pixels: callers pass px() values where scaled.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPolygonF>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screen/resample.h"

namespace orvik {

// A w × h opaque image: a vertical gradient from c1 (top) to c2 (bottom), or a horizontal one
// from c1 (left) to c2 (right). Colours are "#rrggbb" texts.
QImage gfx_gradient(int w, int h, const std::string& c1, const std::string& c2, bool horizontal = false);

// One wedge of the beam: the triangle and the alpha it is filled with (colour #fff2c4).
struct BeamWedge {
  QPolygonF tri;
  int alpha;
};
// The three nested wedges of a beam, in drawing order (brightest and narrowest first).
std::vector<BeamWedge> beam_wedges(QPointF origin, double spread, double length, int alpha);

// img with a wedge of light composited over it: the wedge opens to the left of `origin`, is
// blurred with a Gaussian of standard deviation `blur` pixels, and has a glowing source.
// length 0 means "as far as the origin's x" (the wedge reaches the left edge).
QImage gfx_beam(QImage img, QPoint origin, double spread = 0.55, double length = 0, int alpha = 95,
                double blur = 10);

// An area (x0, y0, x1, y1): x in [x0, x1), y in [y0, y1).
struct Area {
  int x0, y0, x1, y1;
};
// Draws n white points of brightness 90..220 into img (some with a dimmer neighbour) and returns
// it. The same seed and area always give the same stars. Area absent: the whole image.
QImage& gfx_stars(QImage& img, int n = 14, unsigned seed = 7, std::optional<Area> area = std::nullopt);

// img with rounded corners of radius r (alpha), drawn at ss times the size and scaled down with a
// Lanczos filter. hard: the mask is thresholded (above 140 → opaque, else transparent) so no
// half-transparent edge pixel exists. outline: a rounded outline of width ow on top. bg: the
// result is composited over an opaque bg and returned opaque (Format_RGB32); otherwise RGBA.
// The mask multiplies the image's own alpha (an opaque image simply takes the mask as alpha).
QImage gfx_round(QImage img, int r, std::optional<QColor> bg = std::nullopt, bool hard = false,
                 std::optional<QColor> outline = std::nullopt, int ow = 1, int ss = 3);

// A w × h pill (corner radius h / 2) of `fill`, with an optional outline, over bg (absent: RGBA).
QImage gfx_pill(int w, int h, const QColor& fill, std::optional<QColor> outline = std::nullopt,
                std::optional<QColor> bg = QColor(0x11, 0x30, 0x6b), int ow = 1);

// The toolkit's image for a drawn image.
QPixmap gfx_photo(const QImage& img);

// ---- building blocks, also for other windows ----

// img as Format_ARGB32_Premultiplied.
QImage to_rgba(QImage img);
// img flattened: colour channels kept, alpha dropped (premultiplied colours are un-premultiplied).
QImage flatten(const QImage& img);
// Composites `layer` over `base` (in place) with its top-left corner at (x, y).
void composite(QImage& base, const QImage& layer, int x, int y);
// Blends colour c (with its alpha) over the one pixel (x, y); outside the image nothing happens.
void plot_point(QImage& img, int x, int y, const QColor& c);
// A w × h transparent image.
QImage blank_rgba(int w, int h);

// Separable Gaussian blur of a w × h float plane, standard deviation sigma (0: unchanged).
// Values outside the plane count as 0.
void gaussian_blur_plane(std::vector<float>& plane, int w, int h, double sigma);
// Blurs every channel of an RGBA image (premultiplied, so colours do not bleed into transparency).
QImage gaussian_blur(const QImage& img, double sigma);


// The hard edge of gfx_round: above 140 → 255, anything else → 0.
inline uint8_t hard_threshold(uint8_t v) { return v > 140 ? 255 : 0; }

// The mask gfx_round uses, before any threshold: a w × h Format_Grayscale8 image.
QImage round_mask(int w, int h, int r, int ss = 3);

}  // namespace orvik
