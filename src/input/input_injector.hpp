#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "input/input_event.hpp"

namespace zarn::input {

// Replays technician input into the desktop. Created by the session orchestration, then moved
// (as a std::unique_ptr) to the input loop, usually wrapped in a KeyboardState; from then on
// every call comes from that one task, one call at a time. Not thread-safe. Each operation
// returns success or a chained error; none is fatal to the session.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  InputInjector() = default;
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // A human-readable name for logs.
  virtual std::string name() const = 0;
  // Moves the pointer to display-relative coordinates (mapped through the display layout).
  virtual Status inject_pointer(std::int32_t x, std::int32_t y) = 0;
  virtual Status inject_mouse_button(MouseButton button, bool down) = 0;
  // Wheel delta in browser units (120 per notch); positive scrolls up.
  virtual Status inject_scroll(std::int32_t delta) = 0;
  // key_code is a browser DOM keyCode; unsupported codes are logged and succeed.
  virtual Status inject_keyboard(std::uint16_t key_code, bool down) = 0;

  // Moves the pointer only when both coordinates are present; otherwise succeeds untouched.
  Status inject_pointer_if_coordinates(std::optional<double> x, std::optional<double> y);
  // Dispatches one event: moves first where the event carries coordinates (a failed move
  // leaves the button or wheel untouched), then the button, wheel or key.
  Status inject_event(const InputEvent& event);
};

// Truncates toward zero, saturates at the int32 limits, NaN gives 0.
std::int32_t pixel_coordinate(double value);

}  // namespace zarn::input
