/*
 * Opens one libxcb connection and prepares it for clipboard work. It checks DISPLAY, finds the
 * root window of the chosen screen, interns every clipboard atom, creates a 1x1 input-only window,
 * subscribes to XFixes owner changes when the server offers them, and sizes property writes from
 * the server's request limit. An X11Connection is only returned once all of this has succeeded;
 * every earlier exit destroys the half-built object. The remaining methods are thin synchronous
 * request/reply wrappers that block until the server answers.
 */
#include "clipboard/x11_connection.hpp"

#include <xcb/xfixes.h>

#include <cstdlib>
#include <utility>

#include "common/env.hpp"
#include "x11/xcb_handles.hpp"

namespace zarn::clipboard::x11 {
namespace {

// Upper bound for a single property write, in bytes (256 KiB); open() may lower it further to fit
// the server's request limit.
constexpr std::size_t kPropertyChunkBytes = 256 * 1024;

// Turns a nonzero xcb_connection_has_error code into readable text; unknown codes keep their
// number.
std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "X connection failed (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "X extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory for the X connection";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "X request length exceeded";
    case XCB_CONN_CLOSED_PARSE_ERR: return "invalid DISPLAY value";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such X screen";
    default: return "X connection error " + std::to_string(code);
  }
}

}  // namespace

// Unset and empty variables both become empty text, so unsetting DISPLAY and setting it to "" give
// the same identity. The newline keeps the two values apart.
std::string current_display_identity() {
  auto lock = lock_environment_for_reading();
  const char* display = std::getenv("DISPLAY");
  const char* xauthority = std::getenv("XAUTHORITY");
  return std::string(display != nullptr ? display : "") + '\n' + (xauthority != nullptr ? xauthority : "");
}

// The environment lock is held until open returns, so it covers both the DISPLAY check below and
// xcb_connect's own reading of DISPLAY and XAUTHORITY.
Result<std::unique_ptr<X11Connection>> X11Connection::open() {
  auto lock = lock_environment_for_reading();  // xcb_connect reads DISPLAY and XAUTHORITY
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return fail("Cannot open the X display: DISPLAY is not set");
  int screen_number = 0;
  // self exists before connecting so that every failing return below releases whatever was built
  // through the unique_ptr.
  std::unique_ptr<X11Connection> self(new X11Connection());
  // A null display name makes libxcb parse DISPLAY itself; it also stores the screen number given
  // there in screen_number.
  self->connection_.reset(xcb_connect(nullptr, &screen_number));
  if (int code = xcb_connection_has_error(self->connection_.get()); code != 0) {
    return fail("Cannot open the X display " + std::string(display) + ": " + connection_error_text(code));
  }
  xcb_connection_t* c = self->connection_.get();
  // Both prefetches send their requests now, so the later xcb_get_extension_data and
  // xcb_get_maximum_request_length calls pick up replies that are already on the way instead of
  // costing new round trips.
  xcb_prefetch_extension_data(c, &xcb_xfixes_id);
  xcb_prefetch_maximum_request_length(c);

  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen named in DISPLAY. For screen 1 on a server with one screen, a single step
  // leaves rem at 0 and open fails.
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) return fail("Cannot open the X display " + std::string(display) + ": no such screen");
  xcb_window_t root = roots.data->root;

  const std::pair<xcb_atom_t*, const char*> names[] = {
      {&self->atoms_.clipboard, "CLIPBOARD"},
      {&self->atoms_.targets, "TARGETS"},
      {&self->atoms_.timestamp, "TIMESTAMP"},
      {&self->atoms_.multiple, "MULTIPLE"},
      {&self->atoms_.incr, "INCR"},
      {&self->atoms_.utf8_string, "UTF8_STRING"},
      {&self->atoms_.text, "TEXT"},
      {&self->atoms_.text_plain_utf8, "text/plain;charset=utf-8"},
      {&self->atoms_.image_png, "image/png"},
      {&self->atoms_.transfer_properties[0], "ZARN_CLIPBOARD_TRANSFER_A"},
      {&self->atoms_.transfer_properties[1], "ZARN_CLIPBOARD_TRANSFER_B"},
      {&self->atoms_.timestamp_property, "ZARN_CLIPBOARD_TIMESTAMP"},
  };
  // Every intern request is sent before any reply is awaited, so all the atoms cost one round trip
  // rather than one each.
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& [slot, name] : names) {
    // only_if_exists is 0, so the server creates any atom it does not know yet.
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::string_view(name).size()), name));
  }
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    zarn::x11::Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    // One failed intern fails the whole open, since no atom slot may be left as XCB_ATOM_NONE.
    if (!reply) return fail("Cannot intern the X atom " + std::string(names[i].second));
    *names[i].first = reply->atom;
  }

  // The window is never mapped. Its PROPERTY_CHANGE mask delivers events when properties on it
  // change, which is where selections are written to us.
  self->window_ = xcb_generate_id(c);
  const std::uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // An InputOnly window must be created with depth 0 and border width 0, which is what these
  // arguments give.
  xcb_create_window(c, 0, self->window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_EVENT_MASK, &event_mask);

  // XFixes is optional; without it, or when the version query fails, xfixes_selection_event_ stays
  // empty.
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes != nullptr && xfixes->present) {
    // XFixes requires its version to be negotiated before any other XFixes request, so
    // select_selection_input is only sent after this reply arrives.
    zarn::x11::Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (version) {
      xcb_xfixes_select_selection_input(c, self->window_, self->atoms_.clipboard,
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
      // Selection events arrive numbered from the extension's first_event; adding the
      // SelectionNotify offset gives the code the event loop compares against.
      self->xfixes_selection_event_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    }
  }
  // The server states its request limit in 4-byte units. For 65535 units this gives 262140 bytes;
  // subtracting 512 leaves 261628, which is below kPropertyChunkBytes and so becomes the chunk
  // size. Limits of 1024 bytes or less fall back to 256.
  std::size_t max_request_bytes = std::size_t{xcb_get_maximum_request_length(c)} * 4;
  self->max_property_bytes_ = max_request_bytes > 1024 ? std::min(kPropertyChunkBytes, max_request_bytes - 512) : 256;
  // Flushing sends the window creation and the XFixes subscription now, so that a broken
  // connection is caught by the check below and reported from open.
  xcb_flush(c);
  if (int code = xcb_connection_has_error(c); code != 0) {
    return fail("Cannot open the X display " + std::string(display) + ": " + connection_error_text(code));
  }
  return self;
}

// When open failed inside xcb_connect, the connection is in an error state: broken() is true and
// no destroy request is sent.
X11Connection::~X11Connection() {
  if (connection_ == nullptr) return;
  if (window_ != XCB_WINDOW_NONE && !broken()) {
    xcb_destroy_window(connection_.get(), window_);
    xcb_flush(connection_.get());
  }
}

// The length is given in 4-byte units, and UINT32_MAX / 4 asks for the whole value in one reply.
// With remove set, the server deletes the property only once nothing remains unread. A missing
// property still gives a value, with type XCB_ATOM_NONE and no bytes; nullopt means only that the
// reply failed.
std::optional<PropertyValue> X11Connection::read_property(xcb_window_t window, xcb_atom_t property, bool remove) {
  auto cookie = xcb_get_property(connection_.get(), remove ? 1 : 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                 UINT32_MAX / 4);
  zarn::x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_.get(), cookie, nullptr));
  if (!reply) return std::nullopt;
  PropertyValue value;
  value.type = reply->type;
  value.format = reply->format;
  auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes whatever the format (8, 16 or 32).
  int length = xcb_get_property_value_length(reply.get());
  if (length > 0) value.bytes.assign(data, data + length);
  return value;
}

// A failed reply also yields XCB_WINDOW_NONE, so callers cannot tell it apart from "no owner".
xcb_window_t X11Connection::selection_owner(xcb_atom_t selection) {
  zarn::x11::Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(connection_.get(), xcb_get_selection_owner(connection_.get(), selection), nullptr));
  return reply ? reply->owner : XCB_WINDOW_NONE;
}

// Falls back to "atom N" so that error messages always have some name to show.
std::string X11Connection::atom_name(xcb_atom_t atom) {
  zarn::x11::Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection_.get(), xcb_get_atom_name(connection_.get(), atom), nullptr));
  if (!reply) return "atom " + std::to_string(atom);
  return std::string(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace zarn::clipboard::x11
