#!/usr/bin/python3
"""A desktop portal backend for the tests: GlobalShortcuts, RemoteDesktop, ScreenCast and Access, without dialogs.

The real xdg-desktop-portal front end finds it through orviktest.portal in XDG_DESKTOP_PORTAL_DIR
and forwards our program's calls to it. It writes one line per call it is sent to the file named by
FAKE_PORTAL_LOG:
    bind <id> <preferred trigger>      one line per shortcut of a BindShortcuts call
    session-closed                     a GlobalShortcuts or RemoteDesktop session was closed
    start <devices>                    RemoteDesktop Start, with the device types granted
    access <title>                     an Access dialog (the front end asks it before a silent
                                       screenshot), always granted
    motion <dx> <dy> / absolute <stream> <x> <y> / button <code> <state>
    cast-select <cursor mode> <persist mode> <restore data or ->
                                       ScreenCast SelectSources
    cast-start <node> / cast-start refused
A test presses a shortcut by calling org.orvik.test.FakePortal.Activate(id) at
/org/freedesktop/portal/desktop: the backend then sends Activated for it to every live shortcut session.
After org.orvik.test.FakePortal.RefuseClicks(true) RemoteDesktop Start answers "the user refused".
org.orvik.test.FakePortal.SetScreen(node, x, y, width, height) names the PipeWire node that
ScreenCast Start hands over as the one monitor, at that place of the desktop; without it Start fails.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.impl.portal.desktop.orviktest"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.impl.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.impl.portal.RemoteDesktop"
SESSION = "org.freedesktop.impl.portal.Session"
ACCESS = "org.freedesktop.impl.portal.Access"
SCREENCAST = "org.freedesktop.impl.portal.ScreenCast"
PROPS = "org.freedesktop.DBus.Properties"


def record(line):
    with open(os.environ["FAKE_PORTAL_LOG"], "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner):
        super().__init__(bus, path)
        self.owner = owner
        self.path = path

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        record("session-closed")
        self.owner.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class ScreenCast(dbus.service.Object):
    """Monitor streams: the node the test set, the user always saying yes, and the permission kept
    as restore data (the front end turns it into the program's restore token)."""

    @dbus.service.method(SCREENCAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session, app_id, options):
        return 0, self._session(session, "screencast")

    @dbus.service.method(SCREENCAST, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectSources(self, handle, session, app_id, options):
        if self.sessions.get(str(session)) != "screencast":
            return 0, {}  # the screens of a RemoteDesktop session
        restore = options.get("restore_data")
        record("cast-select %d %d %s" % (options.get("cursor_mode", 0), options.get("persist_mode", 0),
                                         str(restore[2]) if restore is not None else "-"))
        return 0, {}

    @dbus.service.method(SCREENCAST, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session, app_id, parent, options):
        if self.screen is None:
            record("cast-start refused")
            return 2, {}
        node, x, y, w, h = self.screen
        record("cast-start %d" % node)
        props = {"position": dbus.Struct((dbus.Int32(x), dbus.Int32(y)), signature="ii"),
                 "size": dbus.Struct((dbus.Int32(w), dbus.Int32(h)), signature="ii"),
                 "source_type": dbus.UInt32(1)}
        streams = dbus.Array([dbus.Struct((dbus.UInt32(node), props), signature="ua{sv}")], signature="(ua{sv})")
        return 0, {"streams": streams, "persist_mode": dbus.UInt32(2),
                   "restore_data": dbus.Struct(("orviktest", dbus.UInt32(1), dbus.String("monitor-%d" % node, variant_level=1)),
                                               signature="suv")}


class RemoteDesktop(ScreenCast):
    """The RemoteDesktop half. D-Bus methods are found by name along the class hierarchy, so the
    interfaces' CreateSession live in classes of their own."""

    @dbus.service.method(REMOTE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session, app_id, options):
        return 0, self._session(session, "remote")

    @dbus.service.method(REMOTE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectDevices(self, handle, session, app_id, options):
        return 0, {}

    @dbus.service.method(REMOTE, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session, app_id, parent, options):
        if self.refuse_remote:
            record("start refused")
            return 1, {}
        record("start 2")
        return 0, {"devices": dbus.UInt32(2)}

    @dbus.service.method(REMOTE, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerMotion(self, session, options, dx, dy):
        record("motion %g %g" % (dx, dy))

    @dbus.service.method(REMOTE, in_signature="oa{sv}udd", out_signature="")
    def NotifyPointerMotionAbsolute(self, session, options, stream, x, y):
        record("absolute %d %g %g" % (stream, x, y))

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyPointerButton(self, session, options, button, state):
        record("button %d %d" % (button, state))

    @dbus.service.method(REMOTE, in_signature="oa{sv}dd", out_signature="")
    def NotifyPointerAxis(self, session, options, dx, dy):
        record("axis %g %g" % (dx, dy))

    @dbus.service.method(REMOTE, in_signature="oa{sv}ui", out_signature="")
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
        record("axis-discrete %d %d" % (axis, steps))

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, session, options, keycode, state):
        record("keycode %d %d" % (keycode, state))

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        record("keysym %d %d" % (keysym, state))



class Portal(RemoteDesktop):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}  # path -> kind
        self.bound = {}     # GlobalShortcuts session path -> shortcut ids
        self.refuse_remote = False
        self.screen = None  # (node, x, y, width, height) of the one monitor stream

    def _session(self, path, kind):
        Session(self.bus, path, self)
        self.sessions[str(path)] = kind
        return {"session_handle": dbus.String(str(path))}

    # ---- GlobalShortcuts ----
    @dbus.service.method(SHORTCUTS, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session, app_id, options):
        return 0, self._session(session, "shortcuts")

    @dbus.service.method(SHORTCUTS, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session, shortcuts, parent, options):
        ids = []
        out = []
        for sid, props in shortcuts:
            ids.append(str(sid))
            record("bind %s %s" % (sid, props.get("preferred_trigger", "")))
            out.append((sid, {"description": props.get("description", ""),
                              "trigger_description": props.get("preferred_trigger", "")}))
        self.bound[str(session)] = ids
        return 0, {"shortcuts": dbus.Array(out, signature="(sa{sv})")}

    @dbus.service.method(SHORTCUTS, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session):
        return 0, {"shortcuts": dbus.Array([(i, {}) for i in self.bound.get(str(session), [])], signature="(sa{sv})")}

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == REMOTE:
            return {"version": dbus.UInt32(1), "AvailableDeviceTypes": dbus.UInt32(2)}
        if interface == SCREENCAST:
            return {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(1),
                    "AvailableCursorModes": dbus.UInt32(7)}
        return {"version": dbus.UInt32(1)}

    # ---- Access: the user always says yes ----
    @dbus.service.method(ACCESS, in_signature="osssssa{sv}", out_signature="ua{sv}")
    def AccessDialog(self, handle, app_id, parent, title, subtitle, body, options):
        record("access %s" % title)
        return 0, {}

    # ---- the test's hand on the keyboard ----
    @dbus.service.method("org.orvik.test.FakePortal", in_signature="s", out_signature="u")
    def Activate(self, shortcut_id):
        n = 0
        for session, ids in self.bound.items():
            if shortcut_id in ids and session in self.sessions:
                self.Activated(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(0), {})
                n += 1
        return n

    @dbus.service.method("org.orvik.test.FakePortal", in_signature="b", out_signature="")
    def RefuseClicks(self, refuse):
        self.refuse_remote = bool(refuse)

    @dbus.service.method("org.orvik.test.FakePortal", in_signature="uiiii", out_signature="")
    def SetScreen(self, node, x, y, width, height):
        self.screen = (int(node), int(x), int(y), int(width), int(height)) if width > 0 else None


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(NAME, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    sys.exit(main())
