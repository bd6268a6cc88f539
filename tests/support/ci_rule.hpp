#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace zarn::test {

// CI (CI=true) has everything installed and built, so a missing requirement there is a failure;
// on a developer's machine the test skips with the reason.
inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace zarn::test

// Ends the calling test: a failure in CI, a skip elsewhere.
#define ZARN_REQUIRE_IN_CI_OR_SKIP(reason)                 \
  do {                                                     \
    if (::zarn::test::running_in_ci()) FAIL() << (reason); \
    GTEST_SKIP() << (reason);                              \
  } while (0)
