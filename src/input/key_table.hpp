#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn::input {

// The X keysym name libxdo types for a browser DOM keyCode; nullopt for unsupported codes.
// Letters map to lower case: the case comes from the Shift the technician holds.
std::optional<std::string_view> keysym_for_key_code(std::uint16_t key_code);

// Shift, Control, Alt, left and right Meta and the context-menu key: the keys that are held
// rather than typed.
bool is_modifier_key(std::uint16_t key_code);

}  // namespace zarn::input
