// The launch hand-over's wire form.
#include <gtest/gtest.h>

#include "app/local_command.hpp"
#include "app/local_command_listener.hpp"

namespace zarn::app {
namespace {

TEST(LocalCommand, WireForm) {
  EXPECT_EQ(serialize_local_command(ActivateCommand{}), R"({"type":"activate"})");
  EXPECT_EQ(serialize_local_command(EnrollCommand{"https://cp", "to\"k"}),
            R"({"type":"enroll","server_url":"https://cp","token":"to\"k"})");
  struct Case {
    const char* text;
    std::optional<LocalHostCommand> command;
  };
  const Case cases[] = {
      {R"({"type":"activate"})", ActivateCommand{}},
      {R"({"type":"activate","extra":[1]})", ActivateCommand{}},
      {R"({"token":"t","type":"enroll","server_url":"u"})", EnrollCommand{"u", "t"}},
      {R"({"type":"enroll","server_url":"u"})", std::nullopt},
      {R"({"type":"enroll","server_url":"u","token":7})", std::nullopt},
      {R"({"type":"shutdown"})", std::nullopt},
      {R"({"server_url":"u","token":"t"})", std::nullopt},
      {R"({"type":"activate","type":"enroll"})", std::nullopt},
      {R"({"type":"activate"}{"type":"activate"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_local_command(c.text);
    EXPECT_EQ(parsed.ok(), c.command.has_value()) << c.text;
    if (parsed.ok() && c.command) EXPECT_EQ(*parsed, *c.command) << c.text;
  }
}

TEST(LocalCommand, OnlyTheOwnerAndRootMaySend) {
  EXPECT_TRUE(local_peer_allowed(1000, 1000));
  EXPECT_TRUE(local_peer_allowed(0, 1000));
  EXPECT_FALSE(local_peer_allowed(1001, 1000));
}

}  // namespace
}  // namespace zarn::app
