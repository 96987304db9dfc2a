#pragma once
// Screen capture on a Wayland desktop: the newest frame of a ScreenCast session where the portal
// offers one (no dialog after the first run, the pointer with it), else one silent screenshot of
// the whole desktop a grab through the Screenshot portal (the desktop asks the user once), cut to
// the chosen monitor.
#include <QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/portal/notice.h"
#include "platform/portal/screencast.h"

namespace orvik {

class PortalCapture final : public ScreenCapture {
 public:
  // `cast`: the run's ScreenCast session, used where the portal offers it.
  PortalCapture(std::shared_ptr<PermissionNotice> notice, std::shared_ptr<ScreenCast> cast)
      : notice_(std::move(notice)), cast_(std::move(cast)) {}
  // Monitors from the X11 compatibility server, which lists the outputs in the same logical
  // coordinates our windows are placed in; without one, the screenshot's own size is the one
  // monitor.
  std::vector<MonitorRect> monitors() override;
  MonitorGrab grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) override;

 private:
  QImage screenshot();
  // The ScreenCast session while it works; after a refusal or failure the run goes on with
  // screenshots.
  std::shared_ptr<ScreenCast> cast();
  std::shared_ptr<PermissionNotice> notice_;
  std::mutex mu_;
  std::shared_ptr<ScreenCast> cast_;
  bool cast_checked_ = false;
};

}  // namespace orvik
