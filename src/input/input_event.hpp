#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

}  // namespace zarn::input
