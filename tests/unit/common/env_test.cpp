/*
 * Checks how env_var treats variables that are set but empty, hold invalid UTF-8 or are absent,
 * and which edge cases is_valid_utf8 must refuse.
 */
#include "common/env.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(EnvVar, EmptyCountsAsSetInvalidUtf8AsUnset) {
  ::setenv("ZARN_TEST_EMPTY", "", 1);
  ::setenv("ZARN_TEST_BAD", "\xc3\x28", 1);
  ::unsetenv("ZARN_TEST_ABSENT");
  // An empty value comes back as an engaged optional holding an empty string, distinct from an
  // unset variable.
  EXPECT_EQ(env_var("ZARN_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_FALSE(env_var("ZARN_TEST_BAD").has_value());
  EXPECT_FALSE(env_var("ZARN_TEST_ABSENT").has_value());
}

TEST(Utf8, RejectsOverlongSurrogatesAndTruncation) {
  EXPECT_TRUE(is_valid_utf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace zarn
