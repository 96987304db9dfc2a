#pragma once
// Screen capture through the Screenshot portal: one silent screenshot of the whole desktop a grab
// (the desktop asks the user once, then never again), cut to the chosen monitor.
#include <QImage>
#include <functional>
#include <memory>
#include <vector>

#include "platform/desktop.h"
#include "platform/portal/notice.h"

namespace orvik {

class PortalCapture final : public ScreenCapture {
 public:
  explicit PortalCapture(std::shared_ptr<PermissionNotice> notice) : notice_(std::move(notice)) {}
  // Monitors from the X11 compatibility server, which lists the outputs in the same logical
  // coordinates our windows are placed in; without one, the screenshot's own size is the one
  // monitor.
  std::vector<MonitorRect> monitors() override;
  MonitorGrab grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) override;

 private:
  QImage screenshot();
  std::shared_ptr<PermissionNotice> notice_;
};

}  // namespace orvik
