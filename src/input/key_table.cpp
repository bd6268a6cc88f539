/*
 * Translates browser DOM keyCodes to X keysym names and tells held modifiers apart. Contiguous
 * code ranges for digits, letters, keypad digits and F1 to F12 are answered by index into strings
 * built once; the remaining codes are found by scanning a fixed table.
 */
#include "input/key_table.hpp"

#include <array>
#include <string>

namespace zarn::input {

namespace {

struct Entry {
  std::uint16_t code;
  std::string_view keysym;
};

// 91 and 93 both give Super_L; 92 counts as a modifier in is_modifier_key but has no entry here,
// so it gets nullopt.
constexpr Entry kNamedKeys[] = {
    {8, "BackSpace"},     {9, "Tab"},          {13, "Return"},       {16, "Shift_L"},      {17, "Control_L"},
    {18, "Alt_L"},        {19, "Pause"},       {20, "Caps_Lock"},    {27, "Escape"},       {32, "space"},
    {33, "Page_Up"},      {34, "Page_Down"},   {35, "End"},          {36, "Home"},         {37, "Left"},
    {38, "Up"},           {39, "Right"},       {40, "Down"},         {45, "Insert"},       {46, "Delete"},
    {91, "Super_L"},      {93, "Super_L"},     {106, "KP_Multiply"}, {107, "KP_Add"},      {109, "KP_Subtract"},
    {110, "KP_Decimal"},  {111, "KP_Divide"},  {144, "Num_Lock"},    {145, "Scroll_Lock"}, {186, "semicolon"},
    {187, "equal"},       {188, "comma"},      {189, "minus"},       {190, "period"},      {191, "slash"},
    {192, "grave"},       {219, "bracketleft"}, {220, "backslash"},  {221, "bracketright"}, {222, "apostrophe"},
};

// Names for the ranges, built once: digits, letters, keypad digits, function keys.
struct RangeNames {
  std::array<std::string, 10> digits;
  std::array<std::string, 26> letters;
  std::array<std::string, 10> keypad;
  std::array<std::string, 12> function;
  RangeNames() {
    for (int i = 0; i < 10; ++i) {
      digits[i] = std::string(1, static_cast<char>('0' + i));
      keypad[i] = "KP_" + std::to_string(i);
    }
    for (int i = 0; i < 26; ++i) letters[i] = std::string(1, static_cast<char>('a' + i));
    for (int i = 0; i < 12; ++i) function[i] = "F" + std::to_string(i + 1);
  }
};

const RangeNames& range_names() {
  // The strings are built at runtime, so the views handed out point into this function-static
  // object and stay valid for the program's lifetime.
  static const RangeNames names;
  return names;
}

}  // namespace

std::optional<std::string_view> keysym_for_key_code(std::uint16_t key_code) {
  const auto& names = range_names();
  // The ranges are tested before the table and do not overlap it: 65 gives "a", 99 gives "KP_3",
  // 112 gives "F1", 123 gives "F12".
  if (key_code >= 48 && key_code <= 57) return names.digits[key_code - 48];
  if (key_code >= 65 && key_code <= 90) return names.letters[key_code - 65];
  if (key_code >= 96 && key_code <= 105) return names.keypad[key_code - 96];
  if (key_code >= 112 && key_code <= 123) return names.function[key_code - 112];
  // Forty entries with distinct codes, so a linear scan suffices and the first match is the only
  // one.
  for (const auto& entry : kNamedKeys) {
    if (entry.code == key_code) return entry.keysym;
  }
  return std::nullopt;
}

bool is_modifier_key(std::uint16_t key_code) {
  switch (key_code) {
    case 16:
    case 17:
    case 18:
    case 91:
    case 92:
    case 93:
      return true;
    default:
      return false;
  }
}

}  // namespace zarn::input
