#pragma once
// Global hotkeys through the GlobalShortcuts portal: the program names its shortcuts with a
// preferred trigger each, the desktop binds them (asking the user, or letting them change the
// keys) and tells us when one is pressed.
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <vector>

#include "platform/desktop.h"

namespace orvik {

// One entry of the portal's a(sa{sv}) shortcut lists: an id and its properties.
struct PortalShortcut {
  QString id;
  QVariantMap props;
};
using PortalShortcutList = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s);

// A live GlobalShortcuts session. Its Activated signals arrive through the event loop of the
// thread that made it; `fire` runs there.
class PortalShortcuts final : public QObject, public HotkeyListener {
  Q_OBJECT
 public:
  // Creates the session and binds every binding; throws HotkeyError (nothing stays bound) when
  // the portal is missing, refuses or fails.
  explicit PortalShortcuts(const std::vector<HotkeyBinding>& bindings);
  ~PortalShortcuts() override;
  void stop() override;

 public Q_SLOTS:
  void on_activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

 private:
  QString session_;
  std::map<QString, std::function<void()>> fire_;
};

}  // namespace orvik

Q_DECLARE_METATYPE(orvik::PortalShortcut)
