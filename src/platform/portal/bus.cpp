/*
 * Wraps blocking D-Bus calls to the desktop portal and unpacks what comes back. Property reads and
 * plain calls take the result from the immediate reply, while portal_request() subscribes to a
 * Request object's signal, makes the call and runs a local event loop until the signal or a
 * timeout ends it. Calls that must succeed get their connection from bus() and throw PortalError;
 * property reads and session closing check the connection themselves and return quietly. The
 * functions at the end turn the loosely typed result maps into a session path and a list of
 * streams.
 */
#include "platform/portal/bus.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <fcntl.h>

#include <atomic>
#include <tuple>

#include "platform/portal/session.h"

namespace orvik {

namespace {
const QString REQUEST_INTERFACE = QStringLiteral("org.freedesktop.portal.Request");

// Throws at the start when there is no bus, so callers can use the connection without checking it
// again.
QDBusConnection bus() {
  QDBusConnection c = QDBusConnection::sessionBus();
  if (!c.isConnected()) throw PortalError("нет сеансовой шины D-Bus");
  return c;
}

std::string text(const QString& s) { return s.toStdString(); }

// An (ii) structure of a stream's properties.
std::pair<int, int> pair_of(const QVariant& v) {
  // Both stay 0 when the property is absent or not a D-Bus structure, so a stream without a
  // position lands at (0, 0).
  int a = 0, b = 0;
  if (v.canConvert<QDBusArgument>()) {
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
  }
  return {a, b};
}
}  // namespace

QVariant portal_property(const QString& interface, const QString& name) {
  QDBusConnection c = QDBusConnection::sessionBus();
  if (!c.isConnected()) return {};
  QDBusMessage m = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH,
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  m.setArguments({interface, name});
  // Blocks the calling thread for up to 10 seconds. An error reply, a timeout or an empty reply
  // all end as an invalid QVariant, which portal_version() turns into 0.
  const QDBusMessage r = c.call(m, QDBus::Block, 10000);
  if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
  // Properties.Get wraps its value in a D-Bus variant, which has to be opened to reach the value
  // itself.
  return r.arguments().at(0).value<QDBusVariant>().variant();
}

unsigned portal_version(const QString& interface) {
  const QVariant v = portal_property(interface, QStringLiteral("version"));
  return v.isValid() ? v.toUInt() : 0;
}

int portal_call_fd(const QString& interface, const QString& method, const QVariantList& args) {
  QDBusConnection c = bus();
  QDBusMessage m = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, interface, method);
  m.setArguments(args);
  const QDBusMessage r = c.call(m, QDBus::Block, 10000);
  if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
    throw PortalError(text(interface.section('.', -1) + "." + method + ": " + r.errorMessage()));
  const auto fd = r.arguments().at(0).value<QDBusUnixFileDescriptor>();
  // The descriptor inside the reply is closed when the reply's objects go away, so the caller gets
  // a duplicate and must close it. F_DUPFD_CLOEXEC also keeps the duplicate from leaking into
  // programs started later.
  const int own = fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
  if (own < 0) throw PortalError(text(interface.section('.', -1) + "." + method + ": нет дескриптора"));
  return own;
}

QString portal_token() {
  // Shared by all threads; the atomic increment gives concurrent callers different tokens:
  // "orvik1", then "orvik2".
  static std::atomic<unsigned> n{0};
  return QStringLiteral("orvik%1").arg(++n);
}

// The argument list is taken by value because its last element, the options map, is removed,
// extended and put back. The wait runs inside this call, so other events of the thread, timers for
// example, may be handled before it returns.
QVariantMap portal_request(const QString& interface, const QString& method, QVariantList args, int seconds) {
  QDBusConnection c = bus();
  const QString token = portal_token();
  QVariantMap options = args.isEmpty() ? QVariantMap{} : args.takeLast().toMap();
  options.insert(QStringLiteral("handle_token"), token);
  args.append(options);

  // Subscribed before the call: a portal that answers at once must not be missed.
  PortalResponse wait;
  // The path is worked out from our own bus name and the token, which makes it possible to
  // subscribe before the portal has replied.
  QString path = QString::fromStdString(portal_request_path(text(c.baseService()), text(token)));
  c.connect(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Response"), &wait,
            SLOT(on_response(uint, QVariantMap)));
  QDBusMessage m = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, interface, method);
  m.setArguments(args);
  const QDBusMessage r = c.call(m, QDBus::Block, 30000);
  if (r.type() != QDBusMessage::ReplyMessage) {
    c.disconnect(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Response"), &wait,
                 SLOT(on_response(uint, QVariantMap)));
    throw PortalError(text(interface.section('.', -1) + "." + method + ": " + r.errorMessage()));
  }
  // Portals older than the handle_token option pick their own path.
  const QString handle = r.arguments().isEmpty() ? path : r.arguments().at(0).value<QDBusObjectPath>().path();
  // The subscription has to move to the path the portal really uses, or the wait below would run
  // out of time.
  if (handle != path && !handle.isEmpty()) {
    c.disconnect(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Response"), &wait,
                 SLOT(on_response(uint, QVariantMap)));
    path = handle;
    c.connect(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Response"), &wait,
              SLOT(on_response(uint, QVariantMap)));
  }
  // on_response() sets done before it emits arrived, so after the loop done alone tells an answer
  // from a timeout.
  if (!wait.done) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&wait, &PortalResponse::arrived, &loop, &QEventLoop::quit);
    timer.start(seconds * 1000);
    // Clicks and keys for our own windows are held back during the wait, so the user cannot start
    // another action from within this one.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  // The subscription ends here for every outcome below, as wait is a local object.
  c.disconnect(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Response"), &wait,
               SLOT(on_response(uint, QVariantMap)));
  const std::string what = text(interface.section('.', -1) + "." + method);
  if (!wait.done) {
    // The dialog may still be open: closing the request takes it away.
    QDBusMessage close = QDBusMessage::createMethodCall(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Close"));
    // Sent without waiting for a reply, since the timeout is reported either way.
    c.call(close, QDBus::NoBlock);
    throw PortalError(what + ": нет ответа за " + std::to_string(seconds) + " с", 2);
  }
  // Refusal keeps its own code because callers act on it: PortalCapture::grab() drops its
  // ScreenCast session on 1, but not on other PortalErrors.
  if (wait.response == 1) throw PortalError(what + ": отказано", 1);
  if (wait.response != 0) throw PortalError(what + ": не удалось (" + std::to_string(wait.response) + ")", wait.response);
  return wait.results;
}

void portal_call(const QString& interface, const QString& method, const QVariantList& args) {
  QDBusConnection c = bus();
  QDBusMessage m = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, interface, method);
  m.setArguments(args);
  const QDBusMessage r = c.call(m, QDBus::Block, 10000);
  if (r.type() != QDBusMessage::ReplyMessage)
    throw PortalError(text(interface.section('.', -1) + "." + method + ": " + r.errorMessage()));
}

void close_portal_session(const QString& session) {
  QDBusConnection c = QDBusConnection::sessionBus();
  if (!c.isConnected() || session.isEmpty()) return;
  QDBusMessage m = QDBusMessage::createMethodCall(PORTAL_SERVICE, session, QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close"));
  // The reply is dropped, but the call still waits for it, for up to 5 seconds.
  c.call(m, QDBus::Block, 5000);
}

QString session_handle_of(const QVariantMap& results) {
  const QVariant v = results.value(QStringLiteral("session_handle"));
  // Accepts the handle both as a D-Bus object path and as a plain string.
  QString s = v.canConvert<QDBusObjectPath>() ? v.value<QDBusObjectPath>().path() : v.toString();
  if (s.isEmpty()) s = v.toString();
  if (s.isEmpty()) throw PortalError("портал не дал сеанса");
  return s;
}

// Returns an empty list when the results hold no streams, so the caller has to check for that.
std::vector<PortalStream> portal_streams(const QVariantMap& started) {
  std::vector<PortalStream> out;
  const QVariant sv = started.value(QStringLiteral("streams"));
  if (!sv.canConvert<QDBusArgument>()) return out;
  const QDBusArgument arg = sv.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    PortalStream s;
    QVariantMap props;
    arg.beginStructure();
    // Each array element is a node number followed by its property map, and must be read in that
    // order.
    arg >> s.node >> props;
    arg.endStructure();
    std::tie(s.left, s.top) = pair_of(props.value(QStringLiteral("position")));
    std::tie(s.width, s.height) = pair_of(props.value(QStringLiteral("size")));
    out.push_back(s);
  }
  arg.endArray();
  return out;
}

}  // namespace orvik
