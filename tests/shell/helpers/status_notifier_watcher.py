#!/usr/bin/env python3
"""A panel's StatusNotifier watcher for the tray tests, on the session bus it is given.

Every event goes to the log file as one line, written whole and flushed:
  owned                      the name org.kde.StatusNotifierWatcher is ours (a new panel)
  released                   the name was given up (the panel went away)
  register SENDER PATH       a RegisterStatusNotifierItem call, answered with success
  refused SENDER PATH        the same call, answered with a D-Bus error

Options: --start-after S (take the name only after S seconds), --answer-after S (answer
each registration S seconds late), --refuse (answer each with an error). SIGUSR1 plays a
panel restart: the name is given up, the registered items are forgotten, and one second
later the name is taken again. SIGTERM ends it. It ends by itself after --lifetime S.
"""
import argparse
import signal
import sys

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = """
<node><interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
  <signal name='StatusNotifierHostRegistered'/>
</interface></node>
"""


class Watcher:
    def __init__(self, args):
        self.args = args
        self.log = open(args.log, "a", encoding="utf-8")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.registration = 0
        self.owner_id = 0
        self.items = []

    def note(self, line):
        self.log.write(line + "\n")
        self.log.flush()

    def take_name(self):
        self.registration = self.bus.register_object(WATCHER_PATH, self.info, self.on_call, self.on_get, None)
        self.owner_id = Gio.bus_own_name_on_connection(
            self.bus, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE, lambda *_: self.note("owned"), None)
        return GLib.SOURCE_REMOVE

    def restart(self):
        if self.owner_id:
            Gio.bus_unown_name(self.owner_id)
            self.owner_id = 0
        if self.registration:
            self.bus.unregister_object(self.registration)
            self.registration = 0
        self.items = []
        self.bus.flush_sync(None)
        self.note("released")
        GLib.timeout_add(1000, self.take_name)
        return GLib.SOURCE_CONTINUE

    def on_call(self, _bus, sender, _path, _iface, method, params, invocation):
        if method != "RegisterStatusNotifierItem":
            invocation.return_value(None)
            return
        item = params.unpack()[0]

        def answer():
            if self.args.refuse:
                self.note("refused %s %s" % (sender, item))
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "registration refused")
            else:
                self.items.append(sender + item)
                self.note("register %s %s" % (sender, item))
                invocation.return_value(None)
            return GLib.SOURCE_REMOVE

        if self.args.answer_after > 0:
            GLib.timeout_add(int(self.args.answer_after * 1000), answer)
        else:
            answer()

    def on_get(self, _bus, _sender, _path, _iface, prop):
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return GLib.Variant("as", self.items)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--start-after", type=float, default=0)
    parser.add_argument("--answer-after", type=float, default=0)
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    watcher = Watcher(args)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, watcher.restart)
    GLib.timeout_add(int(args.lifetime * 1000), lambda: loop.quit() or GLib.SOURCE_REMOVE)
    if args.start_after > 0:
        GLib.timeout_add(int(args.start_after * 1000), watcher.take_name)
    else:
        watcher.take_name()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
