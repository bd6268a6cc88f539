#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "input/input_event.hpp"

namespace zarn::session::webrtc {

// Where an input command's answer goes: the data channel the request came on. Send failures
// are ignored by the input loop.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // Queues one text message; false when it could not be sent. Called from the input loop.
  virtual bool send_text(std::string text) = 0;
};

// Text for the host clipboard, pasted when asked; answered on `reply`.
struct ClipboardTextCommand {
  std::string text;
  std::shared_ptr<ReplyChannel> reply;
  bool paste = false;
};
// A PNG image for the host clipboard, pasted when asked; answered on `reply`.
struct ClipboardImageCommand {
  std::vector<std::uint8_t> png;
  std::shared_ptr<ReplyChannel> reply;
  bool paste = false;
};
struct InputEventCommand {
  input::InputEvent event;
};
// The technician asks for the host clipboard: the copy (or cut) shortcut, then a report.
struct CopyRequestCommand {
  bool cut = false;
};

// The element of the session's input command queue (capacity 256). Moved through the queue:
// the data-channel handlers send, the input loop receives.
using InputCommand =
    std::variant<ClipboardTextCommand, ClipboardImageCommand, InputEventCommand, CopyRequestCommand>;

}  // namespace zarn::session::webrtc
