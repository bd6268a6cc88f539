#include "tray/status_area.hpp"

#include <cstdlib>
#include <string>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

namespace zarn::tray {
namespace {

bool watcher_on_bus(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  bool owned = false;
  if (reply != nullptr) {
    gboolean has_owner = FALSE;
    g_variant_get(reply, "(b)", &has_owner);
    owned = has_owner == TRUE;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  return owned;
}

bool xembed_tray_on_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(xdisplay));
  const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != None;
}

}  // namespace

GDBusConnection* session_bus() {
  // Asking GIO for a bus without an address would try to launch one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  return bus;
}

Result<StatusArea> find_status_area(GDBusConnection* bus) {
  if (watcher_on_bus(bus)) return StatusArea::Watcher;
  if (xembed_tray_on_display()) return StatusArea::XEmbed;
  return fail("no status area on this desktop (no StatusNotifierWatcher on the session bus and no XEmbed system tray)");
}

}  // namespace zarn::tray
