/*
 * Checks log::apply_filter. Entries set levels for a target and its sub-targets, but not for names
 * that merely share its prefix. The longest match wins, unmatched loggers take the default, and an
 * empty filter means info.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(LogFilter, TargetEntriesCoverSubTargetsAndLongestMatchWins) {
  log::apply_filter("warn,linux_host_agent=debug,linux_host_agent::service=error");
  EXPECT_EQ(log::get(log::kAgent)->level(), spdlog::level::debug);
  EXPECT_EQ(log::get(log::kService)->level(), spdlog::level::err);
  EXPECT_EQ(log::get(log::kCapture)->level(), spdlog::level::warn);
  // "linux_host_agent_x" is not a sub-target of "linux_host_agent".
  EXPECT_EQ(log::get("linux_host_agent_x")->level(), spdlog::level::warn);

  log::apply_filter("");
  EXPECT_EQ(log::get(log::kAgent)->level(), spdlog::level::info);
}

}  // namespace
}  // namespace zarn
