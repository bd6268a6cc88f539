#pragma once

#include <string>

#include <xcb/xcb.h>

#include "common/result.hpp"
#include "x11/xcb_handles.hpp"

namespace zarn::capture {

struct OpenedConnection {
  x11::Connection connection;
  int preferred_screen = 0;
};

// Connects to the default display (the process's DISPLAY and XAUTHORITY).
Result<OpenedConnection> connect_default_display();

// The text of a connection error code, e.g. "connection to the X server failed".
std::string connection_error_text(int code);
// "X error 8 (BadMatch) for request 73.0".
std::string x_error_text(const xcb_generic_error_t& error);

// The screen numbered `index` in the setup's roots, or null.
xcb_screen_t* screen_of(xcb_connection_t* connection, int index);

}  // namespace zarn::capture
