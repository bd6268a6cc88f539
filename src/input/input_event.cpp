/*
 * Turns one JSON text into an InputEvent by dispatching on its "type" string, and renders events
 * back as debug text for log lines. parse_input_event parses the text and requires an object, then
 * decode picks a variant and reads its fields through helpers that fail with a message naming the
 * key and the expected type. ZARN_TRY returns the first such error unchanged, so fields are
 * checked in order and only the first problem is reported.
 */
#include "input/input_event.hpp"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "common/json.hpp"
#include "common/try.hpp"

namespace zarn::input {

namespace {

constexpr std::string_view kVariants =
    "`mouse-move`, `mouse-down`, `mouse-up`, `scroll`, `key-down`, `key-up`";

// A present key holding null fails here as a wrong type, unlike optional_number.
Result<double> required_number(const JsonObject& object, std::string_view key) {
  const Json* v = object.find(key);
  if (v == nullptr) return fail(JsonObject::missing(key));
  if (!v->is_number()) return fail(JsonObject::wrong_type(key, "a number"));
  return v->get<double>();
}

// Absent and null both mean "no coordinate".
Result<std::optional<double>> optional_number(const JsonObject& object, std::string_view key) {
  const Json* v = object.find(key);
  if (v == nullptr || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return fail(JsonObject::wrong_type(key, "a number or null"));
  return std::optional<double>{v->get<double>()};
}

Result<MouseButton> button_field(const JsonObject& object) {
  // Matching is exact and case-sensitive, so "left" is an unknown variant.
  ZARN_TRY(auto name, object.string("button"));
  if (name == "Left") return MouseButton::kLeft;
  if (name == "Right") return MouseButton::kRight;
  if (name == "Middle") return MouseButton::kMiddle;
  return fail("unknown variant `" + name + "` for `button`, expected one of `Left`, `Right`, `Middle`");
}

template <class Event>
Result<InputEvent> button_event(const JsonObject& object) {
  ZARN_TRY(auto button, button_field(object));
  ZARN_TRY(auto x, optional_number(object, "x"));
  ZARN_TRY(auto y, optional_number(object, "y"));
  return InputEvent{Event{button, x, y}};
}

template <class Event>
Result<InputEvent> key_event(const JsonObject& object) {
  // The uint16 read bounds the code to 0..65535; a larger value fails rather than wrapping.
  ZARN_TRY(auto code, object.integer<std::uint16_t>("key_code"));
  return InputEvent{Event{code}};
}

Result<InputEvent> decode(const JsonObject& object) {
  ZARN_TRY(auto type, object.string("type"));
  if (type == "mouse-move") {
    // Unlike button and scroll events, a move needs both coordinates.
    ZARN_TRY(auto x, required_number(object, "x"));
    ZARN_TRY(auto y, required_number(object, "y"));
    return InputEvent{MouseMove{x, y}};
  }
  if (type == "mouse-down") return button_event<MouseDown>(object);
  if (type == "mouse-up") return button_event<MouseUp>(object);
  if (type == "scroll") {
    // The delta is range-checked as int32 and passed on with its sign and scale untouched.
    ZARN_TRY(auto delta, object.integer<std::int32_t>("delta"));
    ZARN_TRY(auto x, optional_number(object, "x"));
    ZARN_TRY(auto y, optional_number(object, "y"));
    return InputEvent{Scroll{delta, x, y}};
  }
  if (type == "key-down") return key_event<KeyDown>(object);
  if (type == "key-up") return key_event<KeyUp>(object);
  // The error echoes the received type and lists every accepted one.
  return fail("unknown variant `" + type + "`, expected one of " + std::string(kVariants));
}

// Floats as a debug printer shows them: whole numbers keep a ".0", others the shortest text
// that reads back exactly.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back exactly; 64 bytes holds any
  // double's.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Whole values print without a point, so 3.0 gives "3" and becomes "3.0"; 0.25 and 1e+21 already
  // carry a point or exponent and stay as they are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string optional_text(const std::optional<double>& value) {
  return value ? "Some(" + float_text(*value) + ")" : "None";
}

}  // namespace

Result<InputEvent> parse_input_event(std::string_view json_text) {
  ZARN_TRY(auto json, parse_json(json_text));
  ZARN_TRY(auto object, JsonObject::from(json, "input event"));
  return decode(object);
}

std::string_view to_string(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft:
      return "Left";
    case MouseButton::kRight:
      return "Right";
    case MouseButton::kMiddle:
      return "Middle";
  }
  // Reached only for a value outside the three enumerators.
  return "Left";
}

std::string debug_string(const InputEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseMove>) {
          return "MouseMove { x: " + float_text(e.x) + ", y: " + float_text(e.y) + " }";
        } else if constexpr (std::is_same_v<E, MouseDown> || std::is_same_v<E, MouseUp>) {
          // MouseDown and MouseUp share a branch because their fields match; only the name
          // differs.
          std::string name = std::is_same_v<E, MouseDown> ? "MouseDown" : "MouseUp";
          return name + " { button: " + std::string(to_string(e.button)) + ", x: " + optional_text(e.x) +
                 ", y: " + optional_text(e.y) + " }";
        } else if constexpr (std::is_same_v<E, Scroll>) {
          return "Scroll { delta: " + std::to_string(e.delta) + ", x: " + optional_text(e.x) +
                 ", y: " + optional_text(e.y) + " }";
        } else {
          // KeyDown and KeyUp are the two alternatives left for this branch.
          std::string name = std::is_same_v<E, KeyDown> ? "KeyDown" : "KeyUp";
          return name + " { key_code: " + std::to_string(e.key_code) + " }";
        }
      },
      event);
}

}  // namespace zarn::input
