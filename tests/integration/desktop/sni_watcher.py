#!/usr/bin/env python3
"""A minimal StatusNotifierWatcher for tests, on the session bus it is started with.

Owns org.kde.StatusNotifierWatcher, claims a host is registered, and when an item registers
writes a JSON report to the file given as the first argument: the item's bus name, object
path, title, menu path, icon name and theme path and the top-level menu entries (id, label, type)
read over com.canonical.dbusmenu. Writes the second argument's file once the name is owned. With
a third argument "refuse" every item's registration fails with a D-Bus error.
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"


def write_atomically(path, text):
    with open(path + ".tmp", "w") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


class Watcher(dbus.service.Object):
    def __init__(self, bus, report_path, refuse):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.refuse = refuse
        self.report_path = report_path
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if self.refuse:
            raise dbus.exceptions.DBusException("items are refused", name=WATCHER + ".Error.Refused")
        # Items pass either their object path (bus name = sender) or a bus name.
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        GLib.idle_add(self.describe, name, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def describe(self, name, path):
        item = dbus.Interface(self.bus.get_object(name, path), dbus.PROPERTIES_IFACE)
        menu_path = str(item.Get(ITEM, "Menu"))
        menu = dbus.Interface(self.bus.get_object(name, menu_path), "com.canonical.dbusmenu")
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        entries = []
        for child in layout[2]:
            child_id, props, _ = child
            entries.append({"id": int(child_id), "label": str(props.get("label", "")),
                            "type": str(props.get("type", "standard"))})
        report = {"name": name, "path": path, "title": str(item.Get(ITEM, "Title")), "menu": menu_path,
                  "icon_name": str(item.Get(ITEM, "IconName")),
                  "icon_theme_path": str(item.Get(ITEM, "IconThemePath")), "entries": entries}
        write_atomically(self.report_path, json.dumps(report))
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    owned = dbus.service.BusName(WATCHER, bus)
    watcher = Watcher(bus, sys.argv[1], len(sys.argv) > 3 and sys.argv[3] == "refuse")
    write_atomically(sys.argv[2], "ready\n")
    GLib.MainLoop().run()
    del owned, watcher


if __name__ == "__main__":
    main()
