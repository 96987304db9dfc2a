#include "platform/portal/pointer.h"

#include <QDBusObjectPath>
#include <stdexcept>

#include "platform/portal/bus.h"

namespace orvik {

namespace {
const QString REMOTE = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString SCREENCAST = QStringLiteral("org.freedesktop.portal.ScreenCast");
constexpr unsigned DEVICE_POINTER = 2;
constexpr unsigned SOURCE_MONITOR = 1;
// Far enough to reach the corner of any desktop; the compositor stops the pointer at the edge.
constexpr double TO_CORNER = -100000;

// Linux input button codes: BTN_LEFT, BTN_RIGHT, BTN_MIDDLE.
int evdev_button(int button) { return button == 3 ? 0x111 : button == 2 ? 0x112 : 0x110; }
}  // namespace

RemoteSession::~RemoteSession() {
  std::lock_guard lk(mu_);
  close_portal_session(session_);
}

void RemoteSession::start_locked() {
  if (!session_.isEmpty()) return;
  notice_->once("remote", "ℹ Система может спросить, можно ли Орвик Solver управлять мышью: так он нажимает ответ "
                          "в режиме click. Разрешите, чтобы клики работали.");
  const QVariantMap made = portal_request(
      REMOTE, QStringLiteral("CreateSession"), {QVariantMap{{QStringLiteral("session_handle_token"), portal_token()}}}, 30);
  const QString session = session_handle_of(made);
  try {
    const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
    portal_request(REMOTE, QStringLiteral("SelectDevices"), {path, QVariantMap{{QStringLiteral("types"), DEVICE_POINTER}}}, 30);
    // With a monitor stream the pointer takes absolute positions; not every desktop offers it.
    if (portal_version(SCREENCAST) > 0) {
      try {
        portal_request(SCREENCAST, QStringLiteral("SelectSources"),
                       {path, QVariantMap{{QStringLiteral("types"), SOURCE_MONITOR}, {QStringLiteral("multiple"), true}}}, 30);
      } catch (const PortalError&) {
        // Relative motion still works.
      }
    }
    // The user decides here; give them time to read the dialog.
    const QVariantMap started = portal_request(REMOTE, QStringLiteral("Start"), {path, QString(), QVariantMap{}}, 180);
    if (!(started.value(QStringLiteral("devices")).toUInt() & DEVICE_POINTER))
      throw PortalError("рабочий стол не разрешил управлять мышью", 1);
    streams_.clear();
    for (const PortalStream& s : portal_streams(started))
      if (s.width > 0 && s.height > 0) streams_.push_back(s);
  } catch (...) {
    close_portal_session(session);
    throw;
  }
  session_ = session;
}

void RemoteSession::notify_locked(const QString& method, const QVariantList& tail) {
  QVariantList args{QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap{}};
  args.append(tail);
  try {
    portal_call(REMOTE, method, args);
  } catch (const PortalError&) {
    // The user may have ended the session from the desktop: the next click asks again.
    close_portal_session(session_);
    session_.clear();
    throw;
  }
}

void RemoteSession::move_to(int x, int y, const std::vector<MonitorRect>& monitors) {
  std::lock_guard lk(mu_);
  start_locked();
  for (const PortalStream& s : streams_)
    if (x >= s.left && x < s.left + s.width && y >= s.top && y < s.top + s.height) {
      notify_locked(QStringLiteral("NotifyPointerMotionAbsolute"),
                    {s.node, static_cast<double>(x - s.left), static_cast<double>(y - s.top)});
      return;
    }
  const MonitorRect all = monitors.empty() ? MonitorRect{} : monitors[0];
  notify_locked(QStringLiteral("NotifyPointerMotion"), {TO_CORNER, TO_CORNER});
  notify_locked(QStringLiteral("NotifyPointerMotion"), {static_cast<double>(x - all.left), static_cast<double>(y - all.top)});
}

void RemoteSession::button(int button, bool down) {
  std::lock_guard lk(mu_);
  start_locked();
  notify_locked(QStringLiteral("NotifyPointerButton"), {evdev_button(button), down ? 1u : 0u});
}

void PortalPointer::set_position(int x, int y) {
  std::vector<MonitorRect> monitors;
  try {
    monitors = monitors_();
  } catch (const std::exception&) {
    // Without the list the corner is taken for (0, 0).
  }
  session_->move_to(x, y, monitors);
}

void PortalPointer::press(int button) { session_->button(button, true); }
void PortalPointer::release(int button) { session_->button(button, false); }

}  // namespace orvik
