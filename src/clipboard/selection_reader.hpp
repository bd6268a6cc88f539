#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/x11_connection.hpp"
#include "common/result.hpp"

namespace zarn::clipboard::x11 {

enum class ReadKind { kText, kImage };

// Raw selection data and the X type it came as ("UTF8_STRING", "STRING", "image/png", ...).
struct SelectionData {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::vector<std::uint8_t> bytes;
  bool oversized = false;  // the owner offered more than the read's limit; `bytes` is empty
};

// Reads CLIPBOARD from another client: asks for TARGETS, picks the best target for the kind,
// converts it and follows INCR. One read at a time; runs on the clipboard thread only.
// Every step has a deadline, so a requestor that never answers cannot stall the thread.
class SelectionReader {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `property` on our window receives the data; after an abandoned read the caller switches to
  // another one, so a stalled owner's late chunks cannot mix into the next read.
  SelectionReader(ReadKind kind, xcb_atom_t property, std::size_t max_bytes, std::chrono::milliseconds step_timeout)
      : kind_(kind), property_(property), max_bytes_(max_bytes), step_timeout_(step_timeout) {}

  void start(X11Connection& x, TimePoint now);
  // Each returns true when the event belonged to this read.
  bool on_selection_notify(X11Connection& x, const xcb_selection_notify_event_t& event, TimePoint now);
  bool on_property_notify(X11Connection& x, const xcb_property_notify_event_t& event, TimePoint now);
  void expire(TimePoint now);

  bool done() const { return result_.has_value(); }
  // True when the read gave up while the owner may still write to the property.
  bool abandoned() const { return abandoned_; }
  Result<SelectionData> take_result() { return std::move(*result_); }
  TimePoint deadline() const { return deadline_; }

 private:
  enum class Stage { kTargets, kConvert, kIncremental };

  void request(X11Connection& x, xcb_atom_t target, TimePoint now);
  void choose_from_targets(X11Connection& x, const std::vector<xcb_atom_t>& offered, TimePoint now);
  void convert_next(X11Connection& x, TimePoint now);
  void finish(Result<SelectionData> result) { result_ = std::move(result); }
  std::string missing_text() const;

  ReadKind kind_;
  xcb_atom_t property_;
  bool abandoned_ = false;
  std::size_t max_bytes_;
  std::chrono::milliseconds step_timeout_;
  Stage stage_ = Stage::kTargets;
  xcb_atom_t pending_target_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> candidates_;  // targets still to try, best first
  SelectionData data_;
  TimePoint deadline_{};
  std::optional<Result<SelectionData>> result_;
};

}  // namespace zarn::clipboard::x11
