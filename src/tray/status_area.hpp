#pragma once

#include "common/result.hpp"

namespace zarn::tray {

// Whether the desktop has somewhere to show a status item: a StatusNotifierWatcher on the
// session bus, or an XEmbed system tray on the default GDK display. Call on the tray thread
// after GTK is initialised. Without a session bus address nothing is started to get one.
Status find_status_area();

}  // namespace zarn::tray
