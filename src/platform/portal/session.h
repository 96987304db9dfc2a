#pragma once
// How the session is told apart, and the small pure pieces of the portal backend that need no bus.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace orvik {

// XDG_SESSION_TYPE when it names x11 or wayland; otherwise a set WAYLAND_DISPLAY means Wayland.
// Null pointers are unset variables.
bool is_wayland_session(const char* session_type, const char* wayland_display);

// Whether to ask Qt for its X11 platform in a Wayland session: only when the user has not chosen
// a platform and an X11 compatibility server is there.
bool wants_x11_windows(const char* qt_platform, const char* display);

// A hotkey in the form the GlobalShortcuts portal takes as a preferred trigger: "CTRL+SHIFT+F8",
// "LOGO+a". Modifiers as in HotkeyBinding (ctrl, shift, alt, cmd).
std::string portal_trigger(const std::vector<std::string>& mods, const std::string& key);

// The path of the Request object a portal call with `token` makes for the bus connection named
// `unique_name` (":1.42" → "/org/freedesktop/portal/desktop/request/1_42/TOKEN").
std::string portal_request_path(const std::string& unique_name, const std::string& token);

// Cuts monitor `index` of `monitors` (entry 0 their bounding rectangle) out of a capture of the
// whole desktop, `width` × `height` pixels, 4 bytes a pixel (blue, green, red, unused) in rows of
// `stride` bytes. The desktop is scaled to the capture by its width: on a HiDPI output the
// capture has more pixels than the desktop has units, and the grab keeps them all.
MonitorGrab cut_monitor(const std::vector<MonitorRect>& monitors, size_t index, const unsigned char* pixels,
                        int width, int height, size_t stride);

}  // namespace orvik
