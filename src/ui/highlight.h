#pragma once
// The answer highlight: frames, underlines or fills over the answer lines, in top-most windows
// that let every click through and vanish after a few seconds.
#include <QPoint>
#include <QPointer>
#include <array>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/highlight_presence.h"
#include "screen/screen_line.h"
#include "ui/look.h"

class QObject;
class QTimer;
class QWidget;

namespace orvik {

inline constexpr const char* MARK = "#3fd8e0";  // when mark_color holds no valid colour
// Colour choices of the settings panel: hex colour, a space, a Russian name.
extern const std::vector<std::string> MARK_COLORS;
extern const std::vector<std::string> MARK_STYLES;  // "рамка + линия", "рамка", "линия", "заливка"

// One rectangle to draw (top-left and size in desktop coordinates); fill: the fill style.
struct MarkShape {
  int x, y, w, h;
  bool fill;
  bool operator==(const MarkShape&) const = default;
};

// mark_color (first word; 6 hex digits with or without "#"; else MARK) with mark_brightness.
Rgb mark_rgb(const Config& cfg);
std::string mark_hex(const Config& cfg);  // "#rrggbb", lower case
double mark_opacity(const Config& cfg);   // 0.1 .. 1.0; 0.9 when not a number
std::vector<MarkShape> mark_shapes(const std::vector<DesktopBox>& boxes, const Config& cfg);

// One borderless top-most window for a shape: input-transparent (set before it is first shown,
// so the X server gets an empty input shape and clicks reach the window beneath), never takes
// the focus, placed exactly (the window manager is bypassed). Shown and raised.
QWidget* make_mark_window(const MarkShape& shape, const std::string& hex, double opacity);

// Closes every window of the highlight and cancels its auto-hide; the list is emptied. When
// windows went, `presence` (when given) learns when.
void hide_marks(std::vector<QPointer<QWidget>>& wins, QTimer*& job, HighlightPresence* presence = nullptr);

// Replaces the highlight: hides the previous one; with boxes, and when highlight_enabled is on or
// this is a preview, draws one window per shape and arms the auto-hide after highlight_seconds
// (0: stays until the next hide). The timer is a child of `owner`. `presence` (when given) learns
// when windows come and go, the auto-hide's included; it must outlive the timer.
void show_marks(std::vector<QPointer<QWidget>>& wins, QTimer*& job, QObject* owner,
                const std::vector<DesktopBox>& boxes, const Config& cfg, bool preview,
                HighlightPresence* presence = nullptr);

// The configuration of the panel's preview: `fields` (unsaved values of the highlight settings)
// over a copy of the configuration, with highlight_seconds limited to 1..4 (3 when 0 or empty).
json preview_cfg(const json& snapshot, const json& fields);
// The preview's box: 420 × 26 px at (250, 30) from the panel's top-left corner.
DesktopBox preview_box(QPoint panel_top_left);

}  // namespace orvik
