/*
 * Checks that Error keeps a chain of context messages, rendered outermost first with `: ` between
 * them, and that context() on Result and Status wraps only failures.
 */
#include "common/error.hpp"
#include "common/result.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Returns a bare Error from fail() on the bad path and a plain value on the good one, so context()
// is tested on both.
Result<int> parse_port(bool good) {
  if (!good) return fail("connection refused");
  return 8080;
}

TEST(Error, RendersWholeChainOutermostFirst) {
  Error e = Error("connection refused").context("Could not reach the server").context("Enrollment failed");
  EXPECT_EQ(e.render(), "Enrollment failed: Could not reach the server: connection refused");
  EXPECT_EQ(e.message(), "Enrollment failed");
  EXPECT_EQ(e.root_cause().message(), "connection refused");
}

TEST(Result, ContextWrapsFailuresOnlyAndValuesPassThrough) {
  auto bad = parse_port(false).context("Failed to open listener");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().render(), "Failed to open listener: connection refused");

  auto good = parse_port(true).context("Failed to open listener");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 8080);

  Status status = Status(fail("disk full")).context("Failed to save");
  EXPECT_EQ(status.error().render(), "Failed to save: disk full");
}

}  // namespace
}  // namespace zarn
