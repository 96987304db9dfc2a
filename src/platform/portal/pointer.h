#pragma once
// Clicks through the RemoteDesktop portal. The desktop asks the user once, when the first click
// of the run is due; the session then lasts as long as the program. Where the portal also hands
// over screen streams (it does when ScreenCast sources are chosen with it), the pointer moves to
// absolute stream positions; otherwise it is pushed into the desktop's top left corner and moved
// from there by relative motion.
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/portal/bus.h"
#include "platform/portal/notice.h"

namespace orvik {

class RemoteSession {
 public:
  explicit RemoteSession(std::shared_ptr<PermissionNotice> notice) : notice_(std::move(notice)) {}
  ~RemoteSession();
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;
  // `monitors`: the desktop's monitor list (entry 0 the bounding rectangle). Throws
  // std::runtime_error when the user refuses or the portal fails.
  void move_to(int x, int y, const std::vector<MonitorRect>& monitors);
  void button(int button, bool down);

 private:
  void start_locked();
  void notify_locked(const QString& method, const QVariantList& tail);

  std::shared_ptr<PermissionNotice> notice_;
  std::mutex mu_;
  QString session_;
  std::vector<PortalStream> streams_;
};

// A PointerControl over a shared RemoteSession. A Wayland desktop tells programs the pointer's
// position only as metadata of screen streams: `where` reads it from there (nothing elsewhere).
class PortalPointer final : public PointerControl {
 public:
  using Where = std::function<std::optional<std::pair<int, int>>()>;
  // `monitors`: the desktop's monitor list when known without a capture, else empty.
  PortalPointer(std::shared_ptr<RemoteSession> session, std::function<std::vector<MonitorRect>()> monitors,
                Where where = {})
      : session_(std::move(session)), monitors_(std::move(monitors)), where_(std::move(where)) {}
  std::optional<std::pair<int, int>> position() override { return where_ ? where_() : std::nullopt; }
  void set_position(int x, int y) override;
  void press(int button) override;
  void release(int button) override;

 private:
  std::shared_ptr<RemoteSession> session_;
  std::function<std::vector<MonitorRect>()> monitors_;
  Where where_;
};

}  // namespace orvik
