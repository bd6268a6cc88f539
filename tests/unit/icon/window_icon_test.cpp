/*
 * Checks that the built-in window icon decodes to 512x512 RGBA, and that a truncated PNG header or
 * empty input gives an empty icon instead of failing.
 */
#include "icon/window_icon.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace zarn::icon {
namespace {

TEST(WindowIcon, EmbeddedIconDecodesAndGarbageGivesAnEmptyIcon) {
  const WindowIcon embedded = host_agent_window_icon();
  EXPECT_EQ(embedded.width, 512U);
  EXPECT_EQ(embedded.height, 512U);
  EXPECT_EQ(embedded.rgba.size(), 512U * 512U * 4U);
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_TRUE(decode_window_icon(garbage).empty());
  EXPECT_TRUE(decode_window_icon({}).empty());
}

}  // namespace
}  // namespace zarn::icon
