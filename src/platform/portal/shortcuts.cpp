/*
 * Registers hotkeys with the GlobalShortcuts portal and runs their actions when the desktop
 * reports a press. The constructor fills the list for the portal and the id-to-action map fire_
 * together, opens a session, subscribes to Activated and then binds. Each signal lands in
 * on_activated(), which finds the action by its id. stop() takes the subscription and session down
 * again, for the destructor and for a failed constructor alike.
 */
#include "platform/portal/shortcuts.h"

#include <QDBusConnection>
#include <QDBusMetaType>

#include "platform/portal/bus.h"
#include "platform/portal/session.h"

namespace orvik {

namespace {
const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
}  // namespace

// The structure carries no field names, so writing and reading must keep the same order: id, then
// properties.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s) {
  arg.beginStructure();
  arg << s.id << s.props;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.props;
  arg.endStructure();
  return arg;
}

PortalShortcuts::PortalShortcuts(const std::vector<HotkeyBinding>& bindings) {
  // QtDBus has to know both types before the list can travel as a call argument.
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<PortalShortcutList>();
  if (portal_version(SHORTCUTS) == 0)
    throw HotkeyError("рабочий стол не даёт программам своих горячих клавиш: назначьте команды в его настройках");

  // Two bindings of the same keys: the later one wins, as on X11.
  std::map<std::string, size_t> by_trigger;
  // If bindings 0 and 2 both spell CTRL+F8, the map ends up holding 2 for that trigger and binding
  // 0 is never sent.
  for (size_t i = 0; i < bindings.size(); ++i) by_trigger[portal_trigger(bindings[i].mods, bindings[i].key)] = i;
  PortalShortcutList list;
  for (const auto& [trigger, i] : by_trigger) {
    const HotkeyBinding& b = bindings[i];
    const QString id = QString::fromStdString(b.id.empty() ? "key" + std::to_string(i) : b.id);
    const QString what = QString::fromStdString(b.description.empty() ? b.text : b.description);
    list.append({id, QVariantMap{{QStringLiteral("description"), what},
                                 {QStringLiteral("preferred_trigger"), QString::fromStdString(trigger)}}});
    fire_[id] = b.fire;
  }

  try {
    const QVariantMap made = portal_request(
        SHORTCUTS, QStringLiteral("CreateSession"), {QVariantMap{{QStringLiteral("session_handle_token"), portal_token()}}}, 30);
    session_ = session_handle_of(made);
    // Subscribed before binding, so a press right after the desktop binds the keys is not missed.
    QDBusConnection::sessionBus().connect(PORTAL_SERVICE, PORTAL_PATH, SHORTCUTS, QStringLiteral("Activated"), this,
                                          SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // The desktop may show the user the list and let them change the keys: allow them time.
    portal_request(SHORTCUTS, QStringLiteral("BindShortcuts"),
                   {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(list), QString(), QVariantMap{}},
                   120);
  } catch (const PortalError& e) {
    // The destructor does not run when a constructor throws, so the session must be closed here.
    // If CreateSession itself failed, session_ is still empty and stop() returns at once.
    stop();
    throw HotkeyError(std::string("портал горячих клавиш: ") + e.what());
  }
}

PortalShortcuts::~PortalShortcuts() { stop(); }

void PortalShortcuts::stop() {
  // An empty session_ means already stopped, so the destructor may follow an explicit stop().
  if (session_.isEmpty()) return;
  QDBusConnection::sessionBus().disconnect(PORTAL_SERVICE, PORTAL_PATH, SHORTCUTS, QStringLiteral("Activated"), this,
                                           SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  close_portal_session(session_);
  session_.clear();
  fire_.clear();
}

void PortalShortcuts::on_activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
  // The subscription is not limited to one session, so signals for others are dropped here.
  if (session.path() != session_) return;
  const auto it = fire_.find(id);
  if (it != fire_.end() && it->second) it->second();
}

}  // namespace orvik
