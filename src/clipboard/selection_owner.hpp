#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/x11_connection.hpp"

namespace zarn::clipboard::x11 {

// What this process offers on the CLIPBOARD selection: text (served as UTF8_STRING, STRING,
// TEXT and text/plain;charset=utf-8) or a PNG (image/png).
struct OfferedContent {
  std::shared_ptr<const std::string> utf8;
  std::shared_ptr<const std::vector<std::uint8_t>> png;
};

// Serves selection requests while this process owns CLIPBOARD, including INCR transfers to
// several requestors at once. Runs on the clipboard thread only.
class SelectionOwner {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit SelectionOwner(std::chrono::milliseconds step_timeout) : step_timeout_(step_timeout) {}

  // Ownership taken at the server time `time`.
  void take(OfferedContent content, xcb_timestamp_t time);
  // Forgets the content and every transfer (selection lost, or the connection is gone).
  void clear();
  const OfferedContent* offered() const { return owned_ ? &owned_->content : nullptr; }

  void on_selection_request(X11Connection& x, const xcb_selection_request_event_t& request, TimePoint now);
  void on_selection_clear(const xcb_selection_clear_event_t& clear);
  // Returns true when the event belonged to one of our INCR transfers.
  bool on_property_notify(X11Connection& x, const xcb_property_notify_event_t& event, TimePoint now);
  // Drops transfers whose requestor went quiet.
  void expire(X11Connection& x, TimePoint now);
  std::optional<TimePoint> next_deadline() const;

 private:
  struct Owned {
    OfferedContent content;
    xcb_timestamp_t time;
  };
  struct OutgoingTransfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    std::size_t offset = 0;
    bool finished = false;  // the closing zero-length chunk was written
    TimePoint deadline;
  };

  // The property value for `target`, or nullopt when we cannot convert to it.
  bool write_target(X11Connection& x, xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, TimePoint now);
  void write_data(X11Connection& x, xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                  std::shared_ptr<const std::vector<std::uint8_t>> data, TimePoint now);
  void stop_watching(X11Connection& x, xcb_window_t requestor);

  std::chrono::milliseconds step_timeout_;
  std::optional<Owned> owned_;
  std::vector<OutgoingTransfer> transfers_;
  std::shared_ptr<const std::vector<std::uint8_t>> utf8_bytes_;
  std::shared_ptr<const std::vector<std::uint8_t>> latin1_bytes_;
};

// UTF-8 to ISO 8859-1; characters outside it become '?'.
std::vector<std::uint8_t> utf8_to_latin1(std::string_view utf8);
// ISO 8859-1 to UTF-8.
std::string latin1_to_utf8(std::span<const std::uint8_t> latin1);

void send_selection_notify(X11Connection& x, const xcb_selection_request_event_t& request, xcb_atom_t property);

}  // namespace zarn::clipboard::x11
