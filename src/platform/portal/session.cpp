/*
 * Stateless helpers for the portal backend. They decide which window system the session uses,
 * spell hotkeys and request paths the way the portals expect, and cut one monitor out of a capture
 * of the whole desktop. Each result depends on the arguments alone, so they can be called in any
 * order.
 */
#include "platform/portal/session.h"

#include <cmath>
#include <cstring>

namespace orvik {

namespace {
bool set(const char* v) { return v && *v; }
}  // namespace

bool is_wayland_session(const char* session_type, const char* wayland_display) {
  if (set(session_type) && std::strcmp(session_type, "wayland") == 0) return true;
  if (set(session_type) && std::strcmp(session_type, "x11") == 0) return false;
  return set(wayland_display);
}

bool wants_x11_windows(const char* qt_platform, const char* display) { return !set(qt_platform) && set(display); }

std::string portal_trigger(const std::vector<std::string>& mods, const std::string& key) {
  std::string out;
  // Walking a fixed list makes the text independent of the order and repeats in `mods`: {shift,
  // ctrl} with f8 gives CTRL+SHIFT+F8. PortalShortcuts relies on this to spot bindings of the same
  // keys. Other modifier names are dropped.
  for (const char* m : {"ctrl", "alt", "shift", "cmd"}) {
    bool has = false;
    for (const auto& x : mods) has = has || x == m;
    if (!has) continue;
    out += std::string(m) == "ctrl" ? "CTRL" : std::string(m) == "alt" ? "ALT" : std::string(m) == "shift" ? "SHIFT" : "LOGO";
    out += '+';
  }
  // Keys are named by their keysyms: F8, a, 9, space.
  std::string k = key;
  // Only an f followed by nothing but digits is a function key; a lone f keeps its case.
  if (k.size() > 1 && (k[0] == 'f' || k[0] == 'F') && k.find_first_not_of("0123456789", 1) == std::string::npos)
    k[0] = 'F';
  return out + k;
}

std::string portal_request_path(const std::string& unique_name, const std::string& token) {
  std::string sender = unique_name;
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

MonitorGrab cut_monitor(const std::vector<MonitorRect>& monitors, size_t index, const unsigned char* pixels,
                        int width, int height, size_t stride) {
  MonitorGrab g;
  g.monitors = monitors;
  g.index = index;
  // at() throws std::out_of_range for an empty list or a bad index.
  const MonitorRect all = monitors.at(0);
  const MonitorRect m = monitors.at(index);
  // A 6400 pixel wide capture of a 3200 unit desktop gives 2, so a monitor at left 1920 and 1280
  // wide starts at column 3840 and spans 2560.
  const double scale = all.width > 0 ? static_cast<double>(width) / all.width : 1.0;
  const int x0 = static_cast<int>(std::lround((m.left - all.left) * scale));
  const int y0 = static_cast<int>(std::lround((m.top - all.top) * scale));
  g.width = static_cast<int>(std::lround(m.width * scale));
  g.height = static_cast<int>(std::lround(m.height * scale));
  g.rgb.assign(static_cast<size_t>(g.width) * g.height * 3, 0);
  for (int y = 0; y < g.height; ++y) {
    const int sy = y0 + y;
    // Rows and columns that fall outside the capture are not read and stay black from the fill
    // above.
    if (sy < 0 || sy >= height) continue;
    const unsigned char* row = pixels + static_cast<size_t>(sy) * stride;
    unsigned char* out = g.rgb.data() + static_cast<size_t>(y) * g.width * 3;
    for (int x = 0; x < g.width; ++x) {
      const int sx = x0 + x;
      if (sx < 0 || sx >= width) continue;
      const unsigned char* p = row + static_cast<size_t>(sx) * 4;
      out[x * 3] = p[2];
      out[x * 3 + 1] = p[1];
      out[x * 3 + 2] = p[0];
    }
  }
  return g;
}

}  // namespace orvik
