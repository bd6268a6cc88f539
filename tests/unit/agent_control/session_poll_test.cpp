#include <gtest/gtest.h>

#include "agent/session_requests.hpp"
#include "common/clock.hpp"

namespace zarn::agent {
namespace {

TEST(PendingSessionRequests, ReplyShapesAndIdTrimming) {
  struct Case {
    const char* reply;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"({"session":{"id":"sess_1"}})", "sess_1"},
      {R"({"session":{"id":"  sess_2 \n"}})", "sess_2"},
      {R"({"session":{"id":"  "}})", std::nullopt},
      {R"({"session":{"id":""}})", std::nullopt},
      {R"({"session":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"session":{"id":"s","extra":true},"other":1})", "s"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_pending_session_requests(c.reply);
    ASSERT_TRUE(parsed.ok()) << c.reply << ": " << parsed.error().render();
    EXPECT_EQ(pending_session_request_id(*parsed), c.id) << c.reply;
  }
}

TEST(PendingSessionRequests, WrongShapesAreErrors) {
  for (const char* bad : {R"({"session":{}})", R"({"session":{"id":5}})", R"({"session":"sess_1"})", R"({"session":[]})",
                          R"([])", R"(null)", "not json", ""}) {
    EXPECT_FALSE(parse_pending_session_requests(bad).ok()) << bad;
  }
}

TEST(PollErrorThrottle, OneLinePerMinuteOfFailures) {
  ManualClock clock;
  PollErrorThrottle throttle;
  int lines = 0;
  // A server failing every 2 s for 3 minutes.
  for (int tick = 0; tick < 90; ++tick) {
    if (throttle.admit(clock.steady_now())) ++lines;
    clock.advance(std::chrono::seconds(2));
  }
  EXPECT_EQ(lines, 3);
}

TEST(PollErrorThrottle, AdmitsExactlyAtSixtySeconds) {
  ManualClock clock;
  PollErrorThrottle throttle;
  EXPECT_TRUE(throttle.admit(clock.steady_now()));
  clock.advance(std::chrono::seconds(59) + std::chrono::milliseconds(999));
  EXPECT_FALSE(throttle.admit(clock.steady_now()));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(throttle.admit(clock.steady_now()));
  EXPECT_FALSE(throttle.admit(clock.steady_now()));
}

}  // namespace
}  // namespace zarn::agent
