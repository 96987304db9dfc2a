#pragma once
// The screen through the ScreenCast portal: a session of monitor streams over PipeWire, opened by
// the first grab and kept while solves come (a desktop shows that the screen is shared: after a
// minute without a grab the session closes, and the next grab opens it again without asking).
// The desktop asks the user once which screens to share; the permission comes back as
// a restore token, kept in a file of ours, so later runs start without a dialog where the desktop
// honours it. Frames arrive as the screen changes and the newest is copied on a grab; where the
// desktop sends the pointer as metadata of the frames (GNOME, KDE), the pointer's position is known
// too, which no other service of a Wayland desktop tells a program.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/portal/notice.h"

namespace orvik {

class PipeWireFrames;

// The cursor modes of the portal: which one a session asks for, of those `available` (a bit set:
// 1 hidden, 2 drawn into the frames, 4 sent as metadata). Metadata first, since it gives the
// position and keeps the pointer off the text; then a picture without the pointer.
unsigned choose_cursor_mode(unsigned available);

// A stream's pointer (stream pixels of a `frame_w` x `frame_h` frame) in desktop coordinates of
// its monitor `rect`; nothing when it lies outside the frame.
std::optional<std::pair<int, int>> pointer_on_desktop(std::pair<int, int> at, int frame_w, int frame_h,
                                                      const MonitorRect& rect);

class ScreenCast {
 public:
  // `token_file` names, when the session starts, where the restore token is kept (written 0600,
  // replaced atomically); an empty name: not kept, the desktop asks every run.
  // `idle_seconds`: how long the session stays open after its last grab.
  ScreenCast(std::shared_ptr<PermissionNotice> notice, std::function<std::string()> token_file,
             double idle_seconds = 60);
  ~ScreenCast();
  ScreenCast(const ScreenCast&) = delete;
  ScreenCast& operator=(const ScreenCast&) = delete;

  // Whether the desktop's portal offers monitor streams.
  static bool offered();
  // Whether the desktop sends the pointer with the frames (where it offers them at all).
  static bool gives_pointer();

  // The monitors of the session's streams (entry 0 their bounding rectangle), starting the
  // session when none runs. Throws std::runtime_error (PortalError) when the user refuses or the
  // portal or PipeWire fail.
  std::vector<MonitorRect> monitors();
  // The newest frame of the monitor `choose` picks. Throws as monitors() does, and when the
  // choice is the whole desktop of several monitors (the caller then takes a screenshot).
  MonitorGrab grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose);
  // The pointer in desktop coordinates while a session runs and the desktop sends it.
  std::optional<std::pair<int, int>> pointer();
  // Whether a session is open.
  bool running();

 private:
  struct Stream {
    uint32_t node = 0;
    MonitorRect rect;
  };
  void start_locked();
  void stop_locked();
  std::vector<MonitorRect> list_locked() const;
  // Closes the session once it has been idle for idle_seconds_.
  void close_when_idle();

  std::shared_ptr<PermissionNotice> notice_;
  std::function<std::string()> token_file_;
  double idle_seconds_;
  std::mutex mu_;
  QString session_;
  std::vector<Stream> streams_;
  std::unique_ptr<PipeWireFrames> frames_;
  std::chrono::steady_clock::time_point last_use_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::thread closer_;  // started with the first session, joined by the destructor
};

}  // namespace orvik
