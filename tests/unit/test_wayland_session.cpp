// The pure parts of the Wayland backend: telling the session apart, the shortcut triggers the
// portal gets, request paths, and cutting one monitor out of a whole-desktop screenshot at ratio
// 1 and 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/desktop.h"
#include "platform/portal/session.h"

namespace orvik {
namespace {

TEST(WaylandSession, SessionTypeFirstThenWaylandDisplay) {
  struct Case {
    const char* type;
    const char* display;
    bool wayland;
  };
  const std::vector<Case> cases = {
      {"wayland", nullptr, true},     {"wayland", "", true},        {"x11", "wayland-0", false},
      {nullptr, "wayland-0", true},   {"tty", "wayland-1", true},   {"", "", false},
      {nullptr, nullptr, false},      {"tty", nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_wayland_session(c.type, c.display), c.wayland)
        << (c.type ? c.type : "(unset)") << " / " << (c.display ? c.display : "(unset)");
}

TEST(WaylandSession, QtGetsItsX11PlatformOnlyWhenNobodyChoseOneAndAnXServerIsThere) {
  EXPECT_TRUE(wants_x11_windows(nullptr, ":0"));
  EXPECT_TRUE(wants_x11_windows("", ":1"));
  EXPECT_FALSE(wants_x11_windows("wayland", ":0"));
  EXPECT_FALSE(wants_x11_windows(nullptr, nullptr));
  EXPECT_FALSE(wants_x11_windows(nullptr, ""));
}

TEST(WaylandSession, PortalTriggersNameModifiersInOneOrderAndKeysByKeysym) {
  struct Case {
    std::vector<std::string> mods;
    std::string key;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "f8", "F8"},
      {{}, "f12", "F12"},
      {{"shift", "ctrl"}, "9", "CTRL+SHIFT+9"},
      {{"cmd", "alt"}, "a", "ALT+LOGO+a"},
      {{"ctrl"}, "space", "CTRL+space"},
      {{}, "f", "f"},  // a letter, not a function key
  };
  for (const Case& c : cases) EXPECT_EQ(portal_trigger(c.mods, c.key), c.want) << c.key;
}

TEST(WaylandSession, RequestPathsFollowTheSendersUniqueName) {
  EXPECT_EQ(portal_request_path(":1.42", "orvik7"), "/org/freedesktop/portal/desktop/request/1_42/orvik7");
  EXPECT_EQ(portal_request_path(":12.3", "t"), "/org/freedesktop/portal/desktop/request/12_3/t");
}

// A whole-desktop capture, 4 bytes a pixel (blue, green, red, unused), whose pixel (x, y) holds
// red x % 256, green y % 256, blue 7.
struct Shot {
  int width, height;
  size_t stride;
  std::vector<unsigned char> bytes;
  Shot(int w, int h) : width(w), height(h), stride(static_cast<size_t>(w) * 4 + 8), bytes(stride * h, 0xEE) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* p = bytes.data() + y * stride + x * 4;
        p[0] = 7;
        p[1] = static_cast<unsigned char>(y % 256);
        p[2] = static_cast<unsigned char>(x % 256);
      }
  }
};

TEST(WaylandSession, CutMonitorKeepsEveryPixelOfAScaledOutput) {
  // Two outputs side by side, the right one lower: 1000 × 600 units in all.
  const std::vector<MonitorRect> mons = {{0, 0, 1000, 600}, {0, 0, 400, 300}, {400, 100, 600, 500}};
  struct Case {
    int scale;
    size_t index;
  };
  for (const Case c : std::vector<Case>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
    const Shot shot(1000 * c.scale, 600 * c.scale);
    const MonitorGrab g = cut_monitor(mons, c.index, shot.bytes.data(), shot.width, shot.height, shot.stride);
    const MonitorRect m = mons[c.index];
    SCOPED_TRACE("scale " + std::to_string(c.scale) + ", monitor " + std::to_string(c.index));
    EXPECT_EQ(g.index, c.index);
    EXPECT_EQ(g.monitors.size(), 3u);
    ASSERT_EQ(g.width, m.width * c.scale);
    ASSERT_EQ(g.height, m.height * c.scale);
    ASSERT_EQ(g.rgb.size(), static_cast<size_t>(g.width) * g.height * 3);
    // The ratio the solver derives (grab width over monitor width) is the output's scale.
    EXPECT_DOUBLE_EQ(static_cast<double>(g.width) / m.width, c.scale);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {g.width - 1, g.height - 1}, {g.width / 3, g.height / 2}}) {
      const unsigned char* p = g.rgb.data() + (static_cast<size_t>(y) * g.width + x) * 3;
      const int sx = m.left * c.scale + x, sy = m.top * c.scale + y;
      EXPECT_EQ(p[0], sx % 256) << x << "," << y;  // red first
      EXPECT_EQ(p[1], sy % 256) << x << "," << y;
      EXPECT_EQ(p[2], 7) << x << "," << y;
    }
  }
}

TEST(WaylandSession, CutMonitorBlacksOutWhatTheCaptureLacks) {
  // The monitor list says 200 × 100, the screenshot has only 150 × 100 at ratio 1 for the first
  // 150 units: a desktop that changed between the two.
  const std::vector<MonitorRect> mons = {{0, 0, 150, 100}, {100, 0, 100, 100}};
  const Shot shot(150, 100);
  const MonitorGrab g = cut_monitor(mons, 1, shot.bytes.data(), shot.width, shot.height, shot.stride);
  ASSERT_EQ(g.width, 100);
  const auto px = [&](int x, int y) { return g.rgb.data() + (static_cast<size_t>(y) * g.width + x) * 3; };
  EXPECT_EQ(px(49, 10)[0], 149);
  EXPECT_EQ(px(50, 10)[0], 0);
  EXPECT_EQ(px(99, 99)[2], 0);
}

TEST(WaylandSession, TheServiceLineNamesWhatIsMissing) {
  EXPECT_EQ(describe_services("x11", {"X11", "X11", "X11", "X11 (XTest)", ""}),
            "x11: снимок экрана — X11, горячие клавиши — X11, указатель — X11, клики — X11 (XTest)");
  EXPECT_EQ(describe_services("wayland", {"портал Screenshot", "", "", "", "нет портала"}),
            "wayland: снимок экрана — портал Screenshot, горячие клавиши — в настройках рабочего стола, указатель — "
            "нет, клики — нет");
}

}  // namespace
}  // namespace orvik
