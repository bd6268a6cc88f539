// The user name the agent reports is the one the system's own tools see.
#include "common/current_user.hpp"

#include <gtest/gtest.h>

#include "common/process.hpp"

namespace zarn {
namespace {

TEST(CurrentUserName, MatchesIdOfTheSameUser) {
  auto id = run_capturing_output({"id", "-un"});
  ASSERT_TRUE(id);
  ASSERT_TRUE(id->exit.success());
  EXPECT_EQ(current_user_name().value_or("<none>") + "\n", id->standard_output);
}

}  // namespace
}  // namespace zarn
