#include "platform/x11/capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace orvik {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) throw std::runtime_error("не удалось подключиться к X-серверу (DISPLAY не задан или недоступен)");
  return d;
}

// Xlib's error handler is process-wide, and its default ends the process. Errors on a connection
// that is being probed here are only counted (per thread: each thread has its own connection);
// errors on any other connection go to the handler that was there before.
thread_local Display* t_probe_display = nullptr;
thread_local int t_probe_errors = 0;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

int probe_error_handler(Display* d, XErrorEvent* e) {
  if (d == t_probe_display) {
    ++t_probe_errors;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(d, e) : 0;
}

class ErrorProbe {
 public:
  explicit ErrorProbe(Display* d) {
    std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(probe_error_handler); });
    t_probe_display = d;
    t_probe_errors = 0;
  }
  ~ErrorProbe() { t_probe_display = nullptr; }
  ErrorProbe(const ErrorProbe&) = delete;
  ErrorProbe& operator=(const ErrorProbe&) = delete;
  // Round trip first, so that errors of requests already sent have arrived.
  bool failed(Display* d) const {
    XSync(d, False);
    return t_probe_errors > 0;
  }
};

std::vector<MonitorRect> list_monitors(Display* d) {
  const Window root = DefaultRootWindow(d);
  std::vector<MonitorRect> mons;
  int ev = 0, err = 0;
  if (XRRQueryExtension(d, &ev, &err)) {
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &n);
    for (int i = 0; info && i < n; ++i) mons.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
    if (info) XRRFreeMonitors(info);
  }
  if (mons.empty()) {
    const int s = DefaultScreen(d);
    mons.push_back({0, 0, DisplayWidth(d, s), DisplayHeight(d, s)});
  }
  int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
  for (const auto& m : mons) {
    l = std::min(l, m.left);
    t = std::min(t, m.top);
    r = std::max(r, m.left + m.width);
    b = std::max(b, m.top + m.height);
  }
  std::vector<MonitorRect> out;
  out.reserve(mons.size() + 1);
  out.push_back({l, t, r - l, b - t});
  for (const auto& m : mons) out.push_back(m);
  return out;
}

struct ImageDeleter {
  void operator()(XImage* im) const { XDestroyImage(im); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Copies an XImage into RGB bytes at (dx, dy) of a width-wide buffer.
void copy_pixels(const XImage* im, std::vector<unsigned char>& rgb, int width, int dx, int dy) {
  const bool fast = im->bits_per_pixel == 32 && im->red_mask == 0xFF0000 && im->green_mask == 0xFF00 &&
                    im->blue_mask == 0xFF && im->byte_order == LSBFirst;
  for (int y = 0; y < im->height; ++y) {
    unsigned char* out = rgb.data() + (static_cast<size_t>(dy + y) * static_cast<size_t>(width) + static_cast<size_t>(dx)) * 3;
    if (fast) {
      // 32-bit pixels are stored blue, green, red, unused.
      const auto* in = reinterpret_cast<const unsigned char*>(im->data) + static_cast<size_t>(y) * static_cast<size_t>(im->bytes_per_line);
      for (int x = 0; x < im->width; ++x) {
        out[3 * x] = in[4 * x + 2];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x];
      }
      continue;
    }
    // Any other visual: go through the masks.
    auto channel = [](unsigned long px, unsigned long mask) -> unsigned char {
      if (!mask) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long m = mask >> shift;
      return static_cast<unsigned char>(((px >> shift) & m) * 255 / m);
    };
    for (int x = 0; x < im->width; ++x) {
      const unsigned long px = XGetPixel(const_cast<XImage*>(im), x, y);
      out[3 * x] = channel(px, im->red_mask);
      out[3 * x + 1] = channel(px, im->green_mask);
      out[3 * x + 2] = channel(px, im->blue_mask);
    }
  }
}

// Grabs the given rectangle of the root window through shared memory; false when that is not possible.
bool grab_shm(Display* d, int x, int y, int w, int h, std::vector<unsigned char>& rgb, int out_w, int dx, int dy) {
  if (!XShmQueryExtension(d)) return false;
  const int s = DefaultScreen(d);
  XShmSegmentInfo shm{};
  ImagePtr im(XShmCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap, nullptr, &shm,
                              static_cast<unsigned>(w), static_cast<unsigned>(h)));
  if (!im) return false;
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(im->bytes_per_line) * static_cast<size_t>(im->height), IPC_CREAT | 0600);
  if (shm.shmid < 0) return false;
  shm.shmaddr = im->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  // Marked for removal now: the segment goes away with the last detach, even if we fail below.
  shmctl(shm.shmid, IPC_RMID, nullptr);
  if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
    im->data = nullptr;
    return false;
  }
  shm.readOnly = False;
  bool ok = false;
  {
    ErrorProbe probe(d);
    // A remote server cannot attach our memory: the failure arrives as an X error.
    if (XShmAttach(d, &shm) && !probe.failed(d)) {
      ok = XShmGetImage(d, DefaultRootWindow(d), im.get(), x, y, AllPlanes) && !probe.failed(d);
      XShmDetach(d, &shm);
      XSync(d, False);
    }
  }
  if (ok) copy_pixels(im.get(), rgb, out_w, dx, dy);
  shmdt(shm.shmaddr);
  im->data = nullptr;  // not malloc'ed: XDestroyImage must not free it
  return ok;
}

bool grab_plain(Display* d, int x, int y, int w, int h, std::vector<unsigned char>& rgb, int out_w, int dx, int dy) {
  ErrorProbe probe(d);
  ImagePtr im(XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap));
  if (!im || probe.failed(d)) return false;
  copy_pixels(im.get(), rgb, out_w, dx, dy);
  return true;
}

}  // namespace

std::vector<MonitorRect> x11_monitors() {
  auto d = open_display();
  return list_monitors(d.get());
}

MonitorGrab x11_grab_monitor(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) {
  auto d = open_display();
  MonitorGrab g;
  g.monitors = list_monitors(d.get());
  g.index = std::min(choose(g.monitors), g.monitors.size() - 1);
  const auto m = g.monitors[g.index];
  g.width = std::max(m.width, 0);
  g.height = std::max(m.height, 0);
  g.rgb.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height) * 3, 0);
  // Only the part that lies on the root window can be read; a monitor box never exceeds it in
  // practice, but a stale list must not turn into a BadMatch.
  const int s = DefaultScreen(d.get());
  const int x0 = std::max(m.left, 0), y0 = std::max(m.top, 0);
  const int x1 = std::min(m.left + m.width, DisplayWidth(d.get(), s));
  const int y1 = std::min(m.top + m.height, DisplayHeight(d.get(), s));
  if (x1 > x0 && y1 > y0) {
    const int w = x1 - x0, h = y1 - y0, dx = x0 - m.left, dy = y0 - m.top;
    if (!grab_shm(d.get(), x0, y0, w, h, g.rgb, g.width, dx, dy) && !grab_plain(d.get(), x0, y0, w, h, g.rgb, g.width, dx, dy))
      throw std::runtime_error("не удалось получить изображение экрана");
  }
  return g;
}

}  // namespace orvik
