#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "input/input_injector.hpp"

namespace zarn::input {

// Sits in front of an injector for one technician session and decides what is held and what is
// typed: modifiers are held until released (their auto-repeat swallowed), every other key is
// typed as a press and release when it goes down. Whatever is still held when the session ends
// (modifiers, and mouse buttons of a drag cut off by a disconnect) is released on destruction,
// so nothing stays stuck on the remote desktop. Used by the input loop only; owns the injector.
class KeyboardState {
 public:
  explicit KeyboardState(std::unique_ptr<InputInjector> injector);
  ~KeyboardState();
  KeyboardState(const KeyboardState&) = delete;
  KeyboardState& operator=(const KeyboardState&) = delete;

  Status inject_event(const InputEvent& event);

  InputInjector& injector() { return *injector_; }
  const std::set<std::uint16_t>& pressed_keys() const { return pressed_; }
  const std::set<MouseButton>& pressed_buttons() const { return buttons_; }

 private:
  Status key_down(std::uint16_t key_code);
  Status key_up(std::uint16_t key_code);

  std::unique_ptr<InputInjector> injector_;
  std::set<std::uint16_t> pressed_;  // modifier codes only
  std::set<MouseButton> buttons_;
};

}  // namespace zarn::input
