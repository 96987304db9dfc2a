#pragma once
// The look shared by every window: the palette, the interface font and the scale function.
//
// Colours are "#rrggbb" texts; turn them into QColor with color() (optionally with an alpha).
// Sizes in the interface are pixels at 96 dpi passed through px(); fonts come from ui_font().
#include <QColor>
#include <QFont>
#include <array>
#include <string>

#include "build_info.h"
#include "app/hotkey_text.h"

namespace orvik {

// ---- palette ----
inline constexpr const char* TRANSPARENT = "#ff00fe";    // colour key of highlight overlay windows
inline constexpr const char* BRAND_BG = "#0a2150";       // window and page background
inline constexpr const char* BRAND_BG2 = "#123476";      // plain fields, drop-down lists, menus
inline constexpr const char* BRAND_LINE = "#1d4a8f";     // widget edges, separators
inline constexpr const char* BRAND_ACCENT = "#3fd8e0";   // titles, focus, selection, switch on
inline constexpr const char* BRAND_ACCENT2 = "#74e6ec";  // subtitles, values, tips, `sea` hover
inline constexpr const char* BRAND_LAMP = "#ffd970";     // warm yellow of the main action
inline constexpr const char* BRAND_TEXT = "#eaf2ff";     // ordinary text
inline constexpr const char* BRAND_MUTED = "#95abd3";    // hints, status line, site address
inline constexpr const char* CARD = "#11306b";           // settings cards; default control surface
inline constexpr const char* CARD_LINE = "#21508f";      // card border, `ghost` outline, Field edges
inline constexpr const char* SIDEBAR = "#061634";        // settings sidebar
inline constexpr const char* OK_GREEN = "#34d399";
inline constexpr const char* WARN_AMBER = "#fbbf24";
inline constexpr const char* ERR_RED = "#f87171";
inline constexpr const char* KEY_COLOR = "#ff00fe";      // colour key of the card window on Windows

// ---- names shown by the windows ----
inline constexpr const char* APP_NAME = "Орвик Solver";
inline constexpr const char* APP_SITE = build::kSite;        // host name, no scheme
inline constexpr const char* APP_TAGLINE = build::kTagline;  // lower-case tagline

// ---- font and scale ----
struct UiFont {
  const char* family;
  int size;  // points
};
// The interface font of a platform: Segoe UI 10, Helvetica Neue 13, DejaVu Sans 10 elsewhere.
constexpr UiFont ui_font_for(Platform p) {
  return p == Platform::Windows ? UiFont{"Segoe UI", 10}
         : p == Platform::Mac   ? UiFont{"Helvetica Neue", 13}
                                : UiFont{"DejaVu Sans", 10};
}
inline constexpr UiFont UI_FONT = ui_font_for(THIS_PLATFORM);

// n × UI_SCALE rounded to the nearest whole number, ties to the even neighbour (12.5 → 12).
int px(double n);
// Same with an explicit scale (for code that must not read the global).
int px_at(double n, double scale);

// The interface font with its size changed by `delta` points. The size is set in pixels
// (points at 96 dpi, times UI_SCALE), so text grows with UI_SCALE exactly like every px() size
// and does not depend on how the toolkit maps points on this screen.
QFont ui_font(int delta = 0, bool bold = false);

// ---- colour functions ----
using Rgb = std::array<int, 3>;
// Drops leading '#' and reads six hex digits; characters after the sixth are ignored.
// Throws std::invalid_argument when there are not six hex digits.
Rgb parse_rgb(const std::string& text);
// a + (b − a) × t per channel, truncated.
Rgb mix_rgb(const Rgb& a, const Rgb& b, double t);
// A palette text as QColor, with an alpha (255 = opaque).
QColor color(const std::string& text, int alpha = 255);

}  // namespace orvik
