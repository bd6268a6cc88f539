#pragma once

#include <gio/gio.h>

#include "common/result.hpp"

namespace zarn::tray {

// Where the desktop shows status items.
enum class StatusArea {
  // A StatusNotifierWatcher on the session bus: the item counts once the watcher took it.
  Watcher,
  // An XEmbed system tray on the default display: the item shows as soon as it exists.
  XEmbed,
};

// The session bus, or null without one. Without a session bus address nothing is started to get
// one. The caller owns the reference.
GDBusConnection* session_bus();

// Whether the desktop has somewhere to show a status item. `bus` may be null. Call on the tray
// thread after GTK is initialised.
Result<StatusArea> find_status_area(GDBusConnection* bus);

}  // namespace zarn::tray
