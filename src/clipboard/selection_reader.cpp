/*
 * Reads the CLIPBOARD selection as a step-by-step exchange with its owner. start first asks for
 * TARGETS. choose_from_targets then builds an ordered candidate list, and convert_next requests
 * each candidate in turn until one converts. on_selection_notify takes a value given in one piece,
 * or switches to the incremental stage, where on_property_notify appends chunks until an empty one
 * arrives. Every step resets deadline_, and expire fails the read once a step outlasts
 * step_timeout_. abandoned_ marks reads that stopped without completing the owner's protocol.
 */
#include "clipboard/selection_reader.hpp"

#include <algorithm>
#include <cstring>

namespace zarn::clipboard::x11 {

std::string SelectionReader::missing_text() const {
  return kind_ == ReadKind::kText ? "The clipboard contains no text" : "The clipboard contains no image";
}

void SelectionReader::start(X11Connection& x, TimePoint now) {
  stage_ = Stage::kTargets;
  request(x, x.atoms().targets, now);
}

void SelectionReader::request(X11Connection& x, xcb_atom_t target, TimePoint now) {
  pending_target_ = target;
  // Deleting the property first keeps a stale value from being taken as the owner's answer.
  xcb_delete_property(x.get(), x.window(), property_);
  xcb_convert_selection(x.get(), x.window(), x.atoms().clipboard, target, property_,
                        XCB_CURRENT_TIME);
  xcb_flush(x.get());
  deadline_ = now + step_timeout_;
}

void SelectionReader::choose_from_targets(X11Connection& x, const std::vector<xcb_atom_t>& offered, TimePoint now) {
  const Atoms& atoms = x.atoms();
  std::vector<xcb_atom_t> preferred;
  if (kind_ == ReadKind::kText) {
    // List order is preference order. If the owner offers both STRING and UTF8_STRING, UTF8_STRING
    // is tried first, and STRING only if that is refused.
    preferred = {atoms.utf8_string, atoms.text_plain_utf8, XCB_ATOM_STRING};
  } else {
    preferred = {atoms.image_png};
  }
  candidates_.clear();
  for (xcb_atom_t target : preferred) {
    // An owner that does not answer TARGETS gets every candidate tried in turn.
    if (offered.empty() || std::find(offered.begin(), offered.end(), target) != offered.end()) {
      candidates_.push_back(target);
    }
  }
  convert_next(x, now);
}

void SelectionReader::convert_next(X11Connection& x, TimePoint now) {
  // An exhausted list ends the read with the "no text" or "no image" error.
  if (candidates_.empty()) return finish(fail(missing_text()));
  xcb_atom_t target = candidates_.front();
  candidates_.erase(candidates_.begin());
  stage_ = Stage::kConvert;
  request(x, target, now);
}

bool SelectionReader::on_selection_notify(X11Connection& x, const xcb_selection_notify_event_t& event, TimePoint now) {
  // Notifies for another target, such as a late answer to an earlier candidate, are ignored.
  if (done() || stage_ == Stage::kIncremental || event.requestor != x.window() ||
      event.selection != x.atoms().clipboard || event.target != pending_target_) {
    return false;
  }
  if (stage_ == Stage::kTargets) {
    // No usable list (refused, or written in an unexpected form) means: try every candidate.
    std::vector<xcb_atom_t> offered;
    if (event.property != XCB_ATOM_NONE) {
      auto value = x.read_property(x.window(), property_, true);
      if (value && value->type == x.atoms().incr) {
        // A list too long for one property: not worth following; the owner is left to time out.
        abandoned_ = true;
        finish(fail(missing_text()));
        return true;
      }
      if (value && value->format == 32) {
        // The 32-bit items are copied out as atoms; a trailing partial item is dropped by the
        // division.
        offered.resize(value->bytes.size() / sizeof(xcb_atom_t));
        std::memcpy(offered.data(), value->bytes.data(), offered.size() * sizeof(xcb_atom_t));
      }
    }
    choose_from_targets(x, offered, now);
    return true;
  }
  // None means the owner refused this target, so the next candidate is tried.
  if (event.property == XCB_ATOM_NONE) {
    convert_next(x, now);
    return true;
  }
  auto value = x.read_property(x.window(), property_, true);
  if (!value) {
    finish(fail("Reading the clipboard failed: the selection property could not be read"));
    return true;
  }
  if (value->type == x.atoms().incr) {
    // Deleting the property (done by the read) asks the owner for the first chunk.
    stage_ = Stage::kIncremental;
    data_ = SelectionData{pending_target_, {}};
    deadline_ = now + step_timeout_;
    return true;
  }
  // An oversized value is reported with its type and no bytes, marked by the trailing true.
  if (value->bytes.size() > max_bytes_) {
    finish(SelectionData{value->type, {}, true});
    return true;
  }
  finish(SelectionData{value->type, std::move(value->bytes)});
  return true;
}

bool SelectionReader::on_property_notify(X11Connection& x, const xcb_property_notify_event_t& event, TimePoint now) {
  if (done() || stage_ != Stage::kIncremental || event.window != x.window() ||
      event.atom != property_ || event.state != XCB_PROPERTY_NEW_VALUE) {
    return false;
  }
  auto value = x.read_property(x.window(), property_, true);
  if (!value) {
    finish(fail("Reading the clipboard failed: an incremental chunk could not be read"));
    return true;
  }
  // An empty chunk closes the transfer with everything gathered so far.
  if (value->bytes.empty()) {
    finish(std::move(data_));
    return true;
  }
  // data_ never exceeds max_bytes_, so this subtraction cannot wrap.
  if (value->bytes.size() > max_bytes_ - data_.bytes.size()) {
    // Stop here; the owner's next chunk goes unanswered and its transfer times out.
    abandoned_ = true;
    finish(SelectionData{value->type, {}, true});
    return true;
  }
  // The type is taken from each chunk, so the last chunk's type is the one reported.
  data_.type = value->type;
  data_.bytes.insert(data_.bytes.end(), value->bytes.begin(), value->bytes.end());
  deadline_ = now + step_timeout_;
  return true;
}

void SelectionReader::expire(TimePoint now) {
  // The read fails only once now reaches the deadline; a finished read is left alone.
  if (done() || now < deadline_) return;
  abandoned_ = true;
  finish(fail("Timed out waiting for the clipboard owner"));
}

}  // namespace zarn::clipboard::x11
