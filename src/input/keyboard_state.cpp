/*
 * Wraps an injector to track what is held: key events go to key_down and key_up, every other event
 * goes straight to the injector, and the sets of held modifiers and buttons change only after an
 * injection succeeds, so the destructor releases exactly what was pressed.
 */
#include "input/keyboard_state.hpp"

#include "input/key_table.hpp"

namespace zarn::input {

KeyboardState::KeyboardState(std::unique_ptr<InputInjector> injector) : injector_(std::move(injector)) {}

KeyboardState::~KeyboardState() {
  // With a null injector there is nothing to release through.
  if (!injector_) return;
  for (MouseButton button : buttons_) (void)injector_->inject_mouse_button(button, false);
  for (std::uint16_t code : pressed_) (void)injector_->inject_keyboard(code, false);
}

Status KeyboardState::inject_event(const InputEvent& event) {
  if (const auto* down = std::get_if<KeyDown>(&event)) return key_down(down->key_code);
  if (const auto* up = std::get_if<KeyUp>(&event)) return key_up(up->key_code);
  auto injected = injector_->inject_event(event);
  if (injected) {
    if (const auto* press = std::get_if<MouseDown>(&event)) buttons_.insert(press->button);
    if (const auto* release = std::get_if<MouseUp>(&event)) buttons_.erase(release->button);
  }
  return injected;
}

Status KeyboardState::key_down(std::uint16_t key_code) {
  if (is_modifier_key(key_code)) {
    if (pressed_.count(key_code) != 0) return {};  // browser auto-repeat of a held modifier
    auto pressed = injector_->inject_keyboard(key_code, true);
    if (pressed) pressed_.insert(key_code);
    return pressed;
  }
  auto pressed = injector_->inject_keyboard(key_code, true);
  // The release is sent even when the press failed, and the press error is returned first.
  auto released = injector_->inject_keyboard(key_code, false);
  if (!pressed) return pressed;
  return released;
}

Status KeyboardState::key_up(std::uint16_t key_code) {
  // Non-modifier keys were already released on key down, so their key-up sends nothing.
  if (pressed_.count(key_code) == 0) return {};
  auto released = injector_->inject_keyboard(key_code, false);
  if (released) pressed_.erase(key_code);
  return released;
}

}  // namespace zarn::input
