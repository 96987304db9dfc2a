#include "platform/x11/desktop.h"

#include "platform/x11/capture.h"
#include "platform/x11/hotkeys.h"
#include "platform/x11/pointer.h"
#include "platform/x11/raw_keys.h"
#include "platform/x11/stacking.h"

namespace orvik {
namespace {

class X11Capture final : public ScreenCapture {
 public:
  std::vector<MonitorRect> monitors() override { return x11_monitors(); }
  MonitorGrab grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) override {
    return x11_grab_monitor(choose);
  }
};

class X11Desktop final : public Desktop {
 public:
  std::string name() const override { return "x11"; }
  DesktopServices services() const override { return {"X11", "X11", "X11", "X11 (XTest)", ""}; }
  ScreenCapture& capture() override { return capture_; }
  std::unique_ptr<PointerControl> pointer() override { return make_x11_pointer(); }
  std::unique_ptr<HotkeyListener> register_hotkeys(const std::vector<HotkeyBinding>& bindings) override {
    return std::make_unique<X11Hotkeys>(bindings);
  }
  std::unique_ptr<HotkeyListener> watch_settings_combo(std::function<void()> on_combo) override {
    return listen_settings_combo(std::move(on_combo));
  }
  std::unique_ptr<WindowStacking> stacking() override { return std::make_unique<X11Stacking>(); }

 private:
  X11Capture capture_;
};

}  // namespace

std::shared_ptr<Desktop> make_x11_desktop() { return std::make_shared<X11Desktop>(); }

}  // namespace orvik
