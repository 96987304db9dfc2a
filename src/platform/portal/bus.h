#pragma once
// The desktop portals over the session bus. Most portal methods answer twice: the call returns the
// path of a Request object at once, and the result arrives later as that object's Response signal
// (after a dialog, perhaps). request() waits for it with a local event loop of the calling thread,
// so it serves the interface thread and plain worker threads alike.
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik {

inline const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");

// A portal that answered with an error or did not answer.
class PortalError : public std::runtime_error {
 public:
  // `response`: the portal's code (1 the user said no, 2 other failure); 0 for bus errors.
  PortalError(const std::string& what, unsigned response = 0) : std::runtime_error(what), response(response) {}
  unsigned response;
};

// The version of portal `interface` ("org.freedesktop.portal.Screenshot"), 0 when the portal front
// end does not offer it or there is no session bus.
unsigned portal_version(const QString& interface);

// Property `name` of portal `interface`; an invalid QVariant when it cannot be read.
QVariant portal_property(const QString& interface, const QString& name);

// A plain method call of a portal that hands over a file descriptor (ScreenCast's
// OpenPipeWireRemote); returns a descriptor of our own. Throws PortalError on a bus error.
int portal_call_fd(const QString& interface, const QString& method, const QVariantList& args);

// Calls `method` of portal `interface` and returns the results of its Response. `args` end with
// the options map, to which a handle_token is added. Waits at most `seconds` for the answer (a
// dialog may be open meanwhile). Throws PortalError when the call fails, the user refuses or
// time runs out.
QVariantMap portal_request(const QString& interface, const QString& method, QVariantList args, int seconds);

// A plain method call of a portal (no Request); throws PortalError on a bus error.
void portal_call(const QString& interface, const QString& method, const QVariantList& args);

// Closes a portal session; errors are ignored (the session may be gone already).
void close_portal_session(const QString& session);

// A new token for handle_token or session_handle_token options.
QString portal_token();

// The session handle out of CreateSession's results; throws PortalError when there is none.
QString session_handle_of(const QVariantMap& results);

// One screen stream a session's Start hands over (ScreenCast, or RemoteDesktop with screens): its
// PipeWire node and where it lies on the desktop, in logical units (zero where the portal leaves
// position or size out).
struct PortalStream {
  uint32_t node = 0;
  int left = 0, top = 0, width = 0, height = 0;
};
std::vector<PortalStream> portal_streams(const QVariantMap& started);

// Waits for the Response signal of one Request object.
class PortalResponse : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  unsigned response = 2;
  QVariantMap results;
 Q_SIGNALS:
  void arrived();
 public Q_SLOTS:
  void on_response(uint code, const QVariantMap& values) {
    done = true;
    response = code;
    results = values;
    Q_EMIT arrived();
  }
};

}  // namespace orvik
