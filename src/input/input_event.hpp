#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace zarn::input {

// Read from the JSON strings "Left", "Right", "Middle" (exact case).
enum class MouseButton { kLeft, kRight, kMiddle };

// Coordinates are in the announced display layout's space; absent means "do not move".
struct MouseMove {
  double x = 0;
  double y = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseDown {
  MouseButton button = MouseButton::kLeft;
  std::optional<double> x;
  std::optional<double> y;
  friend bool operator==(const MouseDown&, const MouseDown&) = default;
};
struct MouseUp {
  MouseButton button = MouseButton::kLeft;
  std::optional<double> x;
  std::optional<double> y;
  friend bool operator==(const MouseUp&, const MouseUp&) = default;
};
struct Scroll {
  std::int32_t delta = 0;
  std::optional<double> x;
  std::optional<double> y;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
// key_code is the browser's DOM keyCode.
struct KeyDown {
  std::uint16_t key_code = 0;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
  std::uint16_t key_code = 0;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};

// One technician input action, tagged on the wire by "type": "mouse-move", "mouse-down",
// "mouse-up", "scroll", "key-down", "key-up".
using InputEvent = std::variant<MouseMove, MouseDown, MouseUp, Scroll, KeyDown, KeyUp>;

// Decodes one data-channel text. Unknown keys are ignored; a missing required key, a wrong
// type, an integer out of its field's range or an unknown "type" is an error carrying the
// JSON reader's message. Pure; any thread.
Result<InputEvent> parse_input_event(std::string_view json_text);

// "Left", "Right", "Middle".
std::string_view to_string(MouseButton button);
// Variant name and fields for log lines, e.g. "MouseDown { button: Left, x: None, y: Some(3.0) }".
std::string debug_string(const InputEvent& event);

// Where an input command's answer goes: the data channel the request came on. Implemented by
// the session transport; send failures are ignored by the input loop.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // Queues one text message; false when it could not be sent. Called from the input loop.
  virtual bool send_text(std::string text) = 0;
};

struct ClipboardTextCommand {
  std::string text;
  std::shared_ptr<ReplyChannel> reply;
  bool paste = false;
};
struct ClipboardImageCommand {
  std::vector<std::uint8_t> png;
  std::shared_ptr<ReplyChannel> reply;
  bool paste = false;
};
struct InputEventCommand {
  InputEvent event;
};
struct CopyRequestCommand {
  bool cut = false;
};

// The element of the session's input command queue (capacity 256). Moved through the queue:
// the data-channel handlers send, the input loop receives.
using InputCommand =
    std::variant<ClipboardTextCommand, ClipboardImageCommand, InputEventCommand, CopyRequestCommand>;

}  // namespace zarn::input
