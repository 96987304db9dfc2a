/*
 * Assembles the Wayland desktop from portal clients and, where DISPLAY is set, X11 helpers. One
 * PortalDesktop owns the permission notice, the ScreenCast session and the remote session, and
 * shares them between screen capture and the pointer controls it hands out. Hotkey listeners are
 * created from their bindings alone.
 */
#include "platform/portal/desktop.h"

#include <cstdlib>
#include <stdexcept>

#include "app/paths.h"
#include "platform/portal/bus.h"
#include "platform/portal/capture.h"
#include "platform/portal/pointer.h"
#include "platform/portal/screencast.h"
#include "platform/portal/shortcuts.h"
#include "platform/x11/capture.h"
#include "platform/x11/stacking.h"

namespace orvik {
namespace {

// A DISPLAY that is set but empty counts as no X server.
bool has_x11() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Where the screen-sharing permission is kept between runs: the program folder, once known.
std::string token_file() {
  // An unknown folder gives an empty path, not a bare file name that would land in the current
  // directory.
  const std::string dir = paths().app_dir;
  return dir.empty() ? std::string() : path_join(dir, "screencast_token");
}

class PortalDesktop final : public Desktop {
 public:
  std::string name() const override { return "wayland"; }

  // Asks the bus again on each call, and each portal_version() query may block for up to 10
  // seconds. Screenshot is looked up only when ScreenCast is not offered, the same preference
  // PortalCapture follows.
  DesktopServices services() const override {
    DesktopServices s;
    if (ScreenCast::offered()) {
      s.capture = "портал ScreenCast";
      if (ScreenCast::gives_pointer()) s.pointer = "портал ScreenCast";
    } else if (portal_version(QStringLiteral("org.freedesktop.portal.Screenshot")) > 0) {
      s.capture = "портал Screenshot";
    }
    if (portal_version(QStringLiteral("org.freedesktop.portal.GlobalShortcuts")) > 0) s.hotkeys = "портал GlobalShortcuts";
    if (portal_version(QStringLiteral("org.freedesktop.portal.RemoteDesktop")) > 0)
      s.clicking = "портал RemoteDesktop";
    else
      s.no_clicking = "рабочий стол не даёт программам нажимать мышью (нет портала RemoteDesktop)";
    return s;
  }

  ScreenCapture& capture() override { return capture_; }

  std::unique_ptr<PointerControl> pointer() override {
    // The pointer control holds the session weakly, so it does not keep it alive; once the session
    // is gone, the position is simply unknown.
    std::weak_ptr<ScreenCast> cast = cast_;
    return std::make_unique<PortalPointer>(
        remote_, [] { return has_x11() ? x11_monitors() : std::vector<MonitorRect>{}; },
        [cast]() -> std::optional<std::pair<int, int>> {
          const auto c = cast.lock();
          return c ? c->pointer() : std::nullopt;
        });
  }

  std::unique_ptr<HotkeyListener> register_hotkeys(const std::vector<HotkeyBinding>& bindings) override {
    return std::make_unique<PortalShortcuts>(bindings);
  }

  std::unique_ptr<HotkeyListener> watch_settings_combo(std::function<void()>) override {
    throw std::runtime_error("в сеансе Wayland сочетание не слышно: настройки открывает команда orvik-solver --settings");
  }

  // May be called after construction, since the other objects share this notice. Until then once()
  // stays silent and does not mark a kind as told.
  void set_permission_notice(std::function<void(const std::string&)> notice) override { notice_->set(std::move(notice)); }

  // Returns null without an X server, so callers must check the result.
  std::unique_ptr<WindowStacking> stacking() override {
    if (!has_x11()) return nullptr;
    return std::make_unique<X11Stacking>();
  }

 private:
  // Members are initialised in the order they are declared, and the ones below copy notice_ and
  // cast_, so this order has to stay.
  std::shared_ptr<PermissionNotice> notice_ = std::make_shared<PermissionNotice>();
  std::shared_ptr<ScreenCast> cast_ = std::make_shared<ScreenCast>(notice_, token_file);
  PortalCapture capture_{notice_, cast_};
  std::shared_ptr<RemoteSession> remote_ = std::make_shared<RemoteSession>(notice_);
};

}  // namespace

std::shared_ptr<Desktop> make_portal_desktop() { return std::make_shared<PortalDesktop>(); }

}  // namespace orvik
