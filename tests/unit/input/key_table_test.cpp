/*
 * Tests the table from browser key codes to keysym names: sample mappings, the exact number of
 * mapped codes, unmapped gaps, and which codes count as modifiers.
 */
#include "input/key_table.hpp"

#include <gtest/gtest.h>

namespace zarn::input {
namespace {

TEST(KeyTableTest, MapsBrowserCodesToKeysyms) {
  struct Case {
    std::uint16_t code;
    const char* keysym;
  };
  // Codes 91 and 93 both map to Super_L.
  const Case cases[] = {{8, "BackSpace"},  {13, "Return"},   {16, "Shift_L"},     {17, "Control_L"},   {18, "Alt_L"},
                        {32, "space"},     {48, "0"},        {57, "9"},           {65, "a"},           {90, "z"},
                        {91, "Super_L"},   {93, "Super_L"},  {96, "KP_0"},        {105, "KP_9"},       {106, "KP_Multiply"},
                        {111, "KP_Divide"}, {112, "F1"},     {123, "F12"},        {144, "Num_Lock"},   {186, "semicolon"},
                        {192, "grave"},    {219, "bracketleft"}, {222, "apostrophe"}};
  for (const auto& c : cases) EXPECT_EQ(keysym_for_key_code(c.code), c.keysym) << c.code;
}

TEST(KeyTableTest, HasExactlyTheListedCodes) {
  int supported = 0;
  // An int loop can reach 65535 inclusive; a std::uint16_t counter would wrap to 0 and never stop.
  for (int code = 0; code <= 65535; ++code) supported += keysym_for_key_code(static_cast<std::uint16_t>(code)) ? 1 : 0;
  EXPECT_EQ(supported, 98);
  for (std::uint16_t code : {0, 47, 58, 64, 92, 108, 124, 173, 223, 65535}) {
    EXPECT_EQ(keysym_for_key_code(code), std::nullopt) << code;
  }
}

TEST(KeyTableTest, Modifiers) {
  // Code 92 counts as a modifier even though it has no keysym in the table.
  for (std::uint16_t code : {16, 17, 18, 91, 92, 93}) EXPECT_TRUE(is_modifier_key(code)) << code;
  for (std::uint16_t code : {15, 19, 20, 65, 94}) EXPECT_FALSE(is_modifier_key(code)) << code;
}

}  // namespace
}  // namespace zarn::input
