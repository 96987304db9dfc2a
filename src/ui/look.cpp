#include "ui/look.h"

#include <cmath>
#include <stdexcept>

#include "ui/scale.h"

namespace orvik {

int px_at(double n, double scale) {
  // std::nearbyint rounds with the current mode, which is round-half-even unless someone changed
  // it; do it by hand so a stray fesetround elsewhere cannot move every size of the interface.
  const double v = n * scale;
  const double fl = std::floor(v);
  const double diff = v - fl;
  double r;
  if (diff > 0.5) r = fl + 1;
  else if (diff < 0.5) r = fl;
  else r = std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
  return static_cast<int>(r);
}

int px(double n) { return px_at(n, UI_SCALE); }

QFont ui_font(int delta, bool bold) {
  QFont f(QString::fromUtf8(UI_FONT.family));
  const double points = UI_FONT.size + delta;
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0 * UI_SCALE))));
  f.setBold(bold);
  // Grey-scale antialiasing: the card is drawn into images, where colour fringes would stay wrong.
  f.setStyleStrategy(static_cast<QFont::StyleStrategy>(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
  return f;
}

Rgb parse_rgb(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == '#') ++i;
  if (text.size() - i < 6) throw std::invalid_argument("not a colour: " + text);
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char ch = text[i + c * 2 + k];
      int d;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      else throw std::invalid_argument("not a colour: " + text);
      v = v * 16 + d;
    }
    out[c] = v;
  }
  return out;
}

Rgb mix_rgb(const Rgb& a, const Rgb& b, double t) {
  Rgb out{};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(a[c] + (b[c] - a[c]) * t);
  return out;
}

QColor color(const std::string& text, int alpha) {
  const Rgb c = parse_rgb(text);
  return QColor(c[0], c[1], c[2], alpha);
}

}  // namespace orvik
