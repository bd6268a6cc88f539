/*
 * Connects to the process's default X display, turns XCB connection error codes and X protocol
 * errors into readable messages, and finds a screen among the server's roots. The environment read
 * lock is held only across xcb_connect.
 */
#include "capture/x11_display.hpp"

#include "common/env.hpp"

namespace zarn::capture {

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "connection to the X server failed (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "X connection closed: extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "X connection closed: insufficient memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "X connection closed: request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "X connection failed: could not parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "X connection failed: no such screen";
    // Codes not listed above still get a message that carries the number.
    default:
      return "X connection failed with error code " + std::to_string(code);
  }
}

std::string x_error_text(const xcb_generic_error_t& error) {
  // Indexed by core X error code; slot 0 stays empty because core error codes start at 1.
  static constexpr const char* kNames[] = {"",        "BadRequest", "BadValue",    "BadWindow",         "BadPixmap",
                                           "BadAtom", "BadCursor",  "BadFont",     "BadMatch",          "BadDrawable",
                                           "BadAccess", "BadAlloc", "BadColormap", "BadGContext",       "BadIDChoice",
                                           "BadName", "BadLength",  "BadImplementation"};
  std::string text = "X error " + std::to_string(error.error_code);
  // Codes past the end of the table, such as extension errors, get no name and keep just the
  // number.
  if (error.error_code < std::size(kNames) && error.error_code > 0) text += std::string(" (") + kNames[error.error_code] + ")";
  text += " for request " + std::to_string(error.major_code) + "." + std::to_string(error.minor_code);
  return text;
}

Result<OpenedConnection> connect_default_display() {
  int screen = 0;
  auto lock = lock_environment_for_reading();  // xcb_connect reads DISPLAY and XAUTHORITY
  x11::Connection connection(xcb_connect(nullptr, &screen));
  lock.unlock();
  if (int code = xcb_connection_has_error(connection.get()); code != 0) return fail(connection_error_text(code));
  return OpenedConnection{std::move(connection), screen};
}

xcb_screen_t* screen_of(xcb_connection_t* connection, int index) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // `it.rem` counts the roots that are left, so a negative index, or one past the last root, ends
  // the loop and yields null.
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == index) return it.data;
  }
  return nullptr;
}

}  // namespace zarn::capture
