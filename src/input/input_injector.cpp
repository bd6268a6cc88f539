/*
 * Maps decoded input events onto the injector's virtual operations, converting floating
 * coordinates to clamped int32 pixels first.
 */
#include "input/input_injector.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace zarn::input {

std::int32_t pixel_coordinate(double value) {
  if (std::isnan(value)) return 0;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Clamping before the cast matters, since converting a double outside int32's range is
  // undefined: 3e9 gives 2147483647, -1e10 gives the minimum, and -3.7 truncates to -3.
  if (value <= static_cast<double>(kMin)) return kMin;
  if (value >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(value);
}

Status InputInjector::inject_pointer_if_coordinates(std::optional<double> x, std::optional<double> y) {
  // A lone x or lone y is ignored rather than half-applied.
  if (!x || !y) return {};
  return inject_pointer(pixel_coordinate(*x), pixel_coordinate(*y));
}

Status InputInjector::inject_event(const InputEvent& event) {
  return std::visit(
      [this](const auto& e) -> Status {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseMove>) {
          return inject_pointer(pixel_coordinate(e.x), pixel_coordinate(e.y));
        } else if constexpr (std::is_same_v<E, MouseDown> || std::is_same_v<E, MouseUp>) {
          // A failed move returns its error before the button is sent, so a click never lands at
          // the old pointer position.
          if (auto moved = inject_pointer_if_coordinates(e.x, e.y); !moved) return moved;
          return inject_mouse_button(e.button, std::is_same_v<E, MouseDown>);
        } else if constexpr (std::is_same_v<E, Scroll>) {
          if (auto moved = inject_pointer_if_coordinates(e.x, e.y); !moved) return moved;
          return inject_scroll(e.delta);
        } else {
          return inject_keyboard(e.key_code, std::is_same_v<E, KeyDown>);
        }
      },
      event);
}

}  // namespace zarn::input
