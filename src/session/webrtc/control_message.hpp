#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"

namespace zarn::session::webrtc {

// The technician's control messages on the "input", "pointer" and "clipboard" channels.

// "clipboard.set" (or the older "clipboard"): put `text` on the host clipboard, then paste it
// when `paste` is true.
struct ClipboardSetMessage {
  std::string text;
  bool paste = false;

  bool operator==(const ClipboardSetMessage&) const = default;
};

// "clipboard.copy": copy (or cut) the host's selection and send it back.
struct ClipboardCopyMessage {
  bool cut = false;

  bool operator==(const ClipboardCopyMessage&) const = default;
};

// "stream.health": the technician's view of the connection.
struct StreamHealthMessage {
  std::optional<std::uint64_t> rtt_ms;
  double loss_percent = 0;

  bool operator==(const StreamHealthMessage&) const = default;
};

// "display.set_active": the display to stream, or kAllDisplays.
struct SetActiveDisplayMessage {
  std::uint64_t index = 0;

  bool operator==(const SetActiveDisplayMessage&) const = default;
};

// A control message whose required field is missing or unusable: taken, and ignored.
struct IgnoredControlMessage {
  bool operator==(const IgnoredControlMessage&) const = default;
};

using ControlMessage = std::variant<ClipboardSetMessage, ClipboardCopyMessage, StreamHealthMessage,
                                    SetActiveDisplayMessage, IgnoredControlMessage>;

// nullopt when `message` is no control message (not an object, no string "type", or a type
// not listed above); it is then an input event. Optional fields of the wrong type take their
// defaults: "paste" and "cut" false, "rttMs" absent (also when negative), "lossPercent" 0.
std::optional<ControlMessage> decode_control_message(const Json& message);

}  // namespace zarn::session::webrtc
