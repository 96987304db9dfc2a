// Capture under a private X server: a window of known pixels comes back at its place, for every
// monitor number, with one monitor and with two side by side.
#include <gtest/gtest.h>

#include <QColor>
#include <thread>

#include "platform/x11/capture.h"
#include "screen/capture.h"
#include "support/xvfb.h"

// Xlib's macros (Status, None, Bool...) clash with Qt headers: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace orvik {
namespace {

// A borderless window at (600, 50), 200 x 100: red left half, blue right half, and a green
// 10 x 10 square at (10, 10) inside it. Its pixels are its background, so the server paints them.
class KnownWindow {
 public:
  KnownWindow() {
    test::ensure_xvfb("1280x800x24");
    d_ = XOpenDisplay(nullptr);
    if (!d_) throw std::runtime_error("no display");
    const Window root = DefaultRootWindow(d_);
    const int s = DefaultScreen(d_);
    const Pixmap pm = XCreatePixmap(d_, root, 200, 100, static_cast<unsigned>(DefaultDepth(d_, s)));
    GC gc = XCreateGC(d_, pm, 0, nullptr);
    auto fill = [&](unsigned long rgb, int x, int y, unsigned w, unsigned h) {
      XSetForeground(d_, gc, rgb);  // 24-bit TrueColor: the pixel value is 0xRRGGBB
      XFillRectangle(d_, pm, gc, x, y, w, h);
    };
    fill(0xFF0000, 0, 0, 100, 100);
    fill(0x0000FF, 100, 0, 100, 100);
    fill(0x00FF00, 10, 10, 10, 10);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = pm;
    w_ = XCreateWindow(d_, root, 600, 50, 200, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWOverrideRedirect | CWBackPixmap, &a);
    XMapRaised(d_, w_);
    XFreeGC(d_, gc);
    XFreePixmap(d_, pm);
    XSync(d_, False);
  }
  ~KnownWindow() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  Display* display() const { return d_; }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

QColor at(const Capture& c, int desktop_x, int desktop_y) {
  return c.image.pixelColor(desktop_x - c.monitor.left, desktop_y - c.monitor.top);
}

void expect_window_pixels(const Capture& c) {
  EXPECT_EQ(at(c, 615, 65), QColor(0, 255, 0));
  EXPECT_EQ(at(c, 650, 100), QColor(255, 0, 0));
  EXPECT_EQ(at(c, 600, 50), QColor(255, 0, 0));
  EXPECT_EQ(at(c, 750, 100), QColor(0, 0, 255));
  EXPECT_EQ(at(c, 799, 149), QColor(0, 0, 255));
}

TEST(Capture, OneMonitorForEveryMonitorNumber) {
  KnownWindow win;
  const auto mons = x11_monitors();
  ASSERT_EQ(mons.size(), 2u);
  for (long long idx : {1LL, 0LL, -1LL, 2LL, 99LL}) {
    SCOPED_TRACE(idx);
    const Capture c = grab_screen(idx);
    EXPECT_EQ(c.monitor, (Monitor{0, 0, 1280, 800}));
    EXPECT_EQ(c.image.size(), QSize(1280, 800));
    EXPECT_EQ(c.image.format(), QImage::Format_RGB888);
    EXPECT_DOUBLE_EQ(c.ratio, 1.0);
    expect_window_pixels(c);
    // Just outside the window is not the window's colour.
    EXPECT_NE(at(c, 599, 100), QColor(255, 0, 0));
    EXPECT_NE(at(c, 800, 100), QColor(0, 0, 255));
  }
  // From a worker thread, with a connection of its own.
  Capture from_worker;
  std::thread([&] { from_worker = grab_screen(1); }).join();
  expect_window_pixels(from_worker);
}

TEST(Capture, TwoMonitorsSideBySide) {
  KnownWindow win;
  Display* d = win.display();
  // Split the screen into two monitors of 640 x 800, as RandR 1.5 allows without real outputs.
  for (const auto& [name, x] : {std::pair{"ORVIK_LEFT", 0}, std::pair{"ORVIK_RIGHT", 640}}) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = XInternAtom(d, name, False);
    m->x = x;
    m->y = 0;
    m->width = 640;
    m->height = 800;
    m->mwidth = 169;
    m->mheight = 211;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
  }
  XSync(d, False);
  const auto mons = x11_monitors();
  ASSERT_GE(mons.size(), 3u);
  EXPECT_EQ(mons[0].left, 0);
  EXPECT_EQ(mons[0].top, 0);
  EXPECT_EQ(mons[0].width, 1280);  // the union of all
  EXPECT_EQ(mons[0].height, 800);

  size_t right = 0;
  for (size_t i = 1; i < mons.size(); ++i)
    if (mons[i].left == 640 && mons[i].width == 640) right = i;
  ASSERT_NE(right, 0u);
  const Capture r = grab_screen(static_cast<long long>(right));
  EXPECT_EQ(r.monitor, (Monitor{640, 0, 640, 800}));
  EXPECT_EQ(r.image.size(), QSize(640, 800));
  // The window straddles the border: its blue half lies at image x 110 of the right monitor.
  EXPECT_EQ(r.image.pixelColor(110, 50), QColor(0, 0, 255));
  EXPECT_EQ(r.image.pixelColor(0, 100), QColor(255, 0, 0));
  EXPECT_EQ(at(r, 750, 100), QColor(0, 0, 255));

  const auto& first = mons[1];
  for (long long idx : {1LL, 0LL, -1LL, static_cast<long long>(mons.size())}) {
    SCOPED_TRACE(idx);
    const Capture c = grab_screen(idx);
    EXPECT_EQ(c.monitor, (Monitor{first.left, first.top, first.width, first.height}));
    EXPECT_EQ(c.image.size(), QSize(first.width, first.height));
    if (first.left == 0) EXPECT_EQ(at(c, 615, 65), QColor(0, 255, 0));
  }
}

TEST(Capture, PickMonitorAndRatio) {
  struct Case {
    long long idx;
    size_t count, want;
  };
  for (const auto& c : {Case{1, 3, 1}, Case{2, 3, 2}, Case{3, 3, 1}, Case{0, 3, 1}, Case{-2, 3, 1}, Case{1, 2, 1}})
    EXPECT_EQ(pick_monitor(c.idx, c.count), c.want) << c.idx;
  EXPECT_DOUBLE_EQ(pixel_ratio(2880, 1440), 2.0);
  EXPECT_DOUBLE_EQ(pixel_ratio(100, 0), 1.0);
}

}  // namespace
}  // namespace orvik
