#pragma once
// A desktop double: a capture that serves a fixed monitor list and paints each grab with the
// entry's number, and pointers that record into one shared list. For tests of the code above
// platform/ that need no X server; it has no hotkeys.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "support/fake_pointer.h"

namespace orvik::test {

class FakeCapture final : public ScreenCapture {
 public:
  std::vector<MonitorRect> monitors() override { return list; }
  // Grabs `scale` pixels per desktop pixel; pixel (x, y) of a grab is (index, x % 256, y % 256).
  MonitorGrab grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) override {
    if (fail) throw std::runtime_error("no screen");
    MonitorGrab g;
    g.monitors = list;
    g.index = choose(list);
    grabbed.push_back(g.index);
    const MonitorRect m = list.at(g.index);
    g.width = m.width * scale;
    g.height = m.height * scale;
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        for (int v : {static_cast<int>(g.index), x % 256, y % 256}) g.rgb.push_back(static_cast<unsigned char>(v));
    return g;
  }
  std::vector<MonitorRect> list{{0, 0, 300, 100}, {0, 0, 100, 100}, {100, 20, 200, 80}};
  int scale = 1;
  bool fail = false;
  std::vector<size_t> grabbed;  // the entries grabbed, in order
};

class FakeDesktop final : public Desktop {
 public:
  std::string name() const override { return "fake"; }
  DesktopServices services() const override { return {"fake", "", has_pointer ? "fake" : "", has_pointer ? "fake" : "", ""}; }
  ScreenCapture& capture() override { return screen; }
  std::unique_ptr<PointerControl> pointer() override {
    if (!has_pointer) throw std::runtime_error("no pointer");
    return std::make_unique<SharedPointer>(*this);
  }
  std::unique_ptr<HotkeyListener> register_hotkeys(const std::vector<HotkeyBinding>&) override {
    throw HotkeyError("no hotkeys on this desktop");
  }
  std::unique_ptr<HotkeyListener> watch_settings_combo(std::function<void()>) override {
    throw std::runtime_error("no raw keys on this desktop");
  }
  std::unique_ptr<WindowStacking> stacking() override { return nullptr; }

  FakeCapture screen;
  RecordingPointer mouse;  // what every pointer of this desktop did
  bool has_pointer = true;

 private:
  // Each pointer() hands out a view of the one recording pointer.
  class SharedPointer final : public PointerControl {
   public:
    explicit SharedPointer(FakeDesktop& d) : d_(d) {}
    std::optional<std::pair<int, int>> position() override { return d_.mouse.position(); }
    void set_position(int x, int y) override { d_.mouse.set_position(x, y); }
    void press(int b) override { d_.mouse.press(b); }
    void release(int b) override { d_.mouse.release(b); }

   private:
    FakeDesktop& d_;
  };
};

}  // namespace orvik::test
