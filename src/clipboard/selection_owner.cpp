/*
 * Serves X11 CLIPBOARD selection requests for content this process owns. take stores the content
 * and builds the UTF-8 and Latin-1 byte buffers once, as shared pointers, so transfers already in
 * flight keep their own copy. on_selection_request decides whether a request is ours, converts it
 * through write_target and write_data, and always answers with a SelectionNotify. Values too large
 * for one property go out as INCR transfers, held in transfers_. Each property deletion by the
 * requestor advances a transfer one chunk in on_property_notify, and expire drops any transfer
 * that made no progress within step_timeout_. next_deadline gives the caller the next time expire
 * is due.
 */
#include "clipboard/selection_owner.hpp"

#include <algorithm>
#include <cstring>

namespace zarn::clipboard::x11 {

// Only the lead byte decides the sequence length. A 2-byte sequence maps to its code point when
// that is at most 0xFF (C3 A9 gives 0xE9). Each 3- or 4-byte sequence, stray continuation byte, or
// lead byte cut off at the end becomes one '?'.
std::vector<std::uint8_t> utf8_to_latin1(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (length == 2 && i + 1 < utf8.size()) {
      unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out.push_back(code <= 0xFF ? static_cast<std::uint8_t>(code) : '?');
    } else {
      out.push_back(length == 1 && lead < 0x80 ? lead : '?');
    }
    // Clamping to the bytes left ends the loop cleanly when the last sequence is truncated.
    i += std::min(length, utf8.size() - i);
  }
  return out;
}

std::string latin1_to_utf8(std::span<const std::uint8_t> latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (std::uint8_t byte : latin1) {
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      // Bytes 0x80 to 0xFF take two UTF-8 bytes; for example, 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

void send_selection_notify(X11Connection& x, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  // SendEvent takes a full 32-byte event; the notify structure is shorter.
  char buffer[32] = {};
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  std::memcpy(buffer, &notify, sizeof notify);
  // With an empty event mask, the X server delivers the event to the client that created the
  // requestor window.
  xcb_send_event(x.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
}

void SelectionOwner::take(OfferedContent content, xcb_timestamp_t time) {
  // Transfers already under way keep their own data and may finish.
  utf8_bytes_.reset();
  latin1_bytes_.reset();
  if (content.utf8) {
    // Replacing these pointers never disturbs a running transfer, because each transfer holds its
    // own reference.
    utf8_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(content.utf8->begin(), content.utf8->end());
    latin1_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(utf8_to_latin1(*content.utf8));
  }
  owned_ = Owned{std::move(content), time};
}

void SelectionOwner::clear() {
  owned_.reset();
  transfers_.clear();
  utf8_bytes_.reset();
  latin1_bytes_.reset();
}

void SelectionOwner::on_selection_clear(const xcb_selection_clear_event_t& event) {
  // A clear timed before our ownership began refers to an earlier ownership and is ignored. Unlike
  // clear(), this keeps the transfer list.
  if (owned_ && event.time >= owned_->time) {
    // Transfers already under way may finish; only new requests are refused.
    owned_.reset();
    utf8_bytes_.reset();
    latin1_bytes_.reset();
  }
}

void SelectionOwner::on_selection_request(X11Connection& x, const xcb_selection_request_event_t& request,
                                          TimePoint now) {
  const Atoms& atoms = x.atoms();
  // Requests for another selection, or timed before our ownership began, are refused.
  bool ours = owned_ && request.selection == atoms.clipboard &&
              (request.time == XCB_CURRENT_TIME || request.time >= owned_->time);
  // Obsolete requestors pass no property; the target names it then.
  xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
  // MULTIPLE is always refused. A refusal or a failed conversion is reported with property None.
  bool converted = ours && request.target != atoms.multiple &&
                   write_target(x, request.requestor, property, request.target, now);
  send_selection_notify(x, request, converted ? property : XCB_ATOM_NONE);
  // Without the flush, the notify and any property written stay in xcb's output buffer.
  xcb_flush(x.get());
}

bool SelectionOwner::write_target(X11Connection& x, xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target,
                                  TimePoint now) {
  const Atoms& atoms = x.atoms();
  const OfferedContent& content = owned_->content;
  if (target == atoms.targets) {
    std::vector<xcb_atom_t> list = {atoms.targets, atoms.timestamp};
    if (content.utf8) {
      // TEXT is listed here but is served below with the type UTF8_STRING.
      list.insert(list.end(), {atoms.utf8_string, atoms.text_plain_utf8, XCB_ATOM_STRING, atoms.text});
    }
    if (content.png) list.push_back(atoms.image_png);
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    return true;
  }
  if (target == atoms.timestamp) {
    // TIMESTAMP answers with the server time at which take was called.
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_->time);
    return true;
  }
  if (utf8_bytes_ && (target == atoms.utf8_string || target == atoms.text)) {
    write_data(x, requestor, property, atoms.utf8_string, utf8_bytes_, now);
    return true;
  }
  if (utf8_bytes_ && target == atoms.text_plain_utf8) {
    write_data(x, requestor, property, atoms.text_plain_utf8, utf8_bytes_, now);
    return true;
  }
  if (latin1_bytes_ && target == XCB_ATOM_STRING) {
    write_data(x, requestor, property, XCB_ATOM_STRING, latin1_bytes_, now);
    return true;
  }
  if (content.png && target == atoms.image_png) {
    write_data(x, requestor, property, atoms.image_png, content.png, now);
    return true;
  }
  // false makes on_selection_request refuse the request.
  return false;
}

void SelectionOwner::write_data(X11Connection& x, xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                                std::shared_ptr<const std::vector<std::uint8_t>> data, TimePoint now) {
  if (data->size() <= x.max_property_bytes()) {
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                        static_cast<std::uint32_t>(data->size()), data->data());
    return;
  }
  // INCR: announce the size, then write one chunk each time the requestor deletes the property.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Selecting PropertyChange on the requestor's window is what delivers its property deletions to
  // on_property_notify.
  xcb_change_window_attributes(x.get(), requestor, XCB_CW_EVENT_MASK, &mask);
  // The announced size saturates at UINT32_MAX, but the chunks still carry the whole buffer.
  auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
  xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, requestor, property, x.atoms().incr, 32, 1, &size);
  // A new request on the same window and property replaces any transfer already running there.
  std::erase_if(transfers_, [&](const OutgoingTransfer& t) { return t.requestor == requestor && t.property == property; });
  transfers_.push_back(OutgoingTransfer{requestor, property, type, std::move(data), 0, false, now + step_timeout_});
}

bool SelectionOwner::on_property_notify(X11Connection& x, const xcb_property_notify_event_t& event, TimePoint now) {
  if (event.state != XCB_PROPERTY_DELETE) {
    // Other changes on a watched window are claimed too, including the NewValue events caused by
    // our own chunk writes.
    return std::any_of(transfers_.begin(), transfers_.end(),
                       [&](const OutgoingTransfer& t) { return t.requestor == event.window; });
  }
  auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const OutgoingTransfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (it == transfers_.end()) return false;
  // The requestor deleted the closing empty chunk, so the transfer is complete.
  if (it->finished) {
    xcb_window_t requestor = it->requestor;
    transfers_.erase(it);
    stop_watching(x, requestor);
    xcb_flush(x.get());
    return true;
  }
  // Example: 300 KB with a 100 KB limit is sent as three 100 KB chunks, then a zero-length one
  // once offset equals the size.
  std::size_t length = std::min(x.max_property_bytes(), it->data->size() - it->offset);
  xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                      static_cast<std::uint32_t>(length), it->data->data() + it->offset);
  it->offset += length;
  // A zero-length write closes the transfer; the requestor deletes it one last time.
  it->finished = length == 0;
  it->deadline = now + step_timeout_;
  xcb_flush(x.get());
  return true;
}

void SelectionOwner::expire(X11Connection& x, TimePoint now) {
  std::vector<xcb_window_t> dropped;
  // Transfers are erased before stop_watching runs, so it sees only the survivors and drops
  // interest in windows left with none.
  std::erase_if(transfers_, [&](const OutgoingTransfer& t) {
    if (t.deadline > now) return false;
    dropped.push_back(t.requestor);
    return true;
  });
  for (xcb_window_t requestor : dropped) stop_watching(x, requestor);
  if (!dropped.empty()) xcb_flush(x.get());
}

void SelectionOwner::stop_watching(X11Connection& x, xcb_window_t requestor) {
  bool still_used = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const OutgoingTransfer& t) { return t.requestor == requestor; });
  // Our own window's event mask is never changed here.
  if (still_used || requestor == x.window()) return;
  const std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(x.get(), requestor, XCB_CW_EVENT_MASK, &mask);
}

// Returns nullopt when no transfer is in flight, leaving the caller no deadline to wait for.
std::optional<SelectionOwner::TimePoint> SelectionOwner::next_deadline() const {
  std::optional<TimePoint> earliest;
  for (const auto& t : transfers_) {
    if (!earliest || t.deadline < *earliest) earliest = t.deadline;
  }
  return earliest;
}

}  // namespace zarn::clipboard::x11
