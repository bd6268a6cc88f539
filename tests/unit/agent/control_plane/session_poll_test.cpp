/*
 * Tests parsing the pending-session poll reply and pulling out its session id. A reply parses when
 * it is an object whose session is absent, null, or an object with a string id. The id comes back
 * trimmed, or as nothing when it is blank.
 */
#include <gtest/gtest.h>

#include "agent/control_plane/session_poll.hpp"

namespace zarn::agent {
namespace {

TEST(PendingSessionRequests, ReplyShapesAndIdTrimming) {
  struct Case {
    const char* reply;
    std::optional<std::string> id;
  };
  // Whitespace is trimmed before the emptiness check, so "  " counts as no request.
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
  // A session object with no id is an error, unlike an absent or null session.
  for (const char* bad : {R"({"session":{}})", R"({"session":{"id":5}})", R"({"session":"sess_1"})", R"({"session":[]})",
                          R"([])", R"(null)", "not json", ""}) {
    EXPECT_FALSE(parse_pending_session_requests(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace zarn::agent
