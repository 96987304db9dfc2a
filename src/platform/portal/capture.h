#pragma once
// Screen capture through the Screenshot portal: one silent screenshot of the whole desktop a grab
// (the desktop asks the user once, then never again), cut to the chosen monitor.
#include <functional>
#include <vector>

#include "platform/desktop.h"

namespace orvik {

class PortalCapture final : public ScreenCapture {
 public:
  // Monitors from the X11 compatibility server, which lists the outputs in the same logical
  // coordinates our windows are placed in; without one, the screenshot's own size is the one
  // monitor.
  std::vector<MonitorRect> monitors() override;
  MonitorGrab grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) override;
};

}  // namespace orvik
