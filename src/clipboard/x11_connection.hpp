#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "x11/xcb_handles.hpp"

namespace zarn::clipboard::x11 {

// The atoms the clipboard uses, interned once per connection.
struct Atoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t targets = XCB_ATOM_NONE;
  xcb_atom_t timestamp = XCB_ATOM_NONE;
  xcb_atom_t multiple = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t text = XCB_ATOM_NONE;
  xcb_atom_t text_plain_utf8 = XCB_ATOM_NONE;
  xcb_atom_t image_png = XCB_ATOM_NONE;
  xcb_atom_t transfer_properties[2] = {XCB_ATOM_NONE, XCB_ATOM_NONE};  // where selections are delivered to us
  xcb_atom_t timestamp_property = XCB_ATOM_NONE;  // touched to learn the server time
};

struct PropertyValue {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> bytes;
};

// One X connection with an unmapped input-only window that owns and receives selections,
// and XFixes selection-change events when the server has the extension. Owned by the
// clipboard thread; not thread-safe.
class X11Connection {
 public:
  // Connects to the display named by DISPLAY (with XAUTHORITY), as libxcb reads them.
  static Result<std::unique_ptr<X11Connection>> open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_window_t window() const { return window_; }
  const Atoms& atoms() const { return atoms_; }
  int fd() const { return xcb_get_file_descriptor(connection_.get()); }
  bool broken() const { return xcb_connection_has_error(connection_.get()) != 0; }
  // The XFixes event code for selection notifications, when the extension is present.
  std::optional<std::uint8_t> xfixes_selection_event() const { return xfixes_selection_event_; }
  // The largest property value written in one request; larger data goes through INCR.
  std::size_t max_property_bytes() const { return max_property_bytes_; }

  // Reads a whole property (optionally deleting it). Nullopt when it cannot be read.
  std::optional<PropertyValue> read_property(xcb_window_t window, xcb_atom_t property, bool remove);
  xcb_window_t selection_owner(xcb_atom_t selection);
  std::string atom_name(xcb_atom_t atom);

 private:
  X11Connection() = default;
  zarn::x11::Connection connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  Atoms atoms_;
  std::optional<std::uint8_t> xfixes_selection_event_;
  std::size_t max_property_bytes_ = 0;
};

// What DISPLAY and XAUTHORITY say now; a change means the session moved to another server.
std::string current_display_identity();

}  // namespace zarn::clipboard::x11
