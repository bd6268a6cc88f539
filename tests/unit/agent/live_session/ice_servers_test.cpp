// Reading the control plane's ICE server list.
#include <gtest/gtest.h>

#include "agent/live_session/ice_servers.hpp"

namespace zarn::agent {
namespace {

// urls may be a string or an array, and entries whose urls are not strings are skipped. The scheme
// check is case-sensitive, so TURN:upper is counted as STUN.
TEST(IceServersResponse, SplitsStunAndTurnAndKeepsTheLastTurnCredentials) {
  struct Case {
    const char* body;
    std::vector<std::string> stun;
    std::vector<std::string> turn;
    std::string user;
    std::string credential;
  };
  // Credentials take the last value seen for each field: u2 comes from the second entry, while p1
  // is kept from the first because the second has no credential.
  const Case cases[] = {
      {R"({"iceServers":[{"urls":["stun:a","turn:b","turns:c"],"username":"u","credential":"p"}]})",
       {"stun:a"}, {"turn:b", "turns:c"}, "u", "p"},
      {R"({"iceServers":[]})", {}, {}, "", ""},
      {R"({})", {}, {}, "", ""},
      {R"({"iceServers":[{"urls":"stun:a","username":"only-stun"}]})", {"stun:a"}, {}, "", ""},
      {R"({"iceServers":[{"urls":5},{"urls":{"x":1}},{"urls":["stun:a",3,null]}]})", {"stun:a"}, {}, "", ""},
      {R"({"iceServers":[{"urls":"turn:x","username":"u1","credential":"p1"},{"urls":"turn:y","username":"u2"}],"other":1})",
       {}, {"turn:x", "turn:y"}, "u2", "p1"},
      {R"({"iceServers":[{"urls":"TURN:upper"}]})", {"TURN:upper"}, {}, "", ""},
  };
  for (const auto& c : cases) {
    auto config = ice_servers_from_response(Json::parse(c.body));
    ASSERT_TRUE(config.ok()) << c.body;
    EXPECT_EQ(config->stun_urls, c.stun) << c.body;
    EXPECT_EQ(config->turn_urls, c.turn) << c.body;
    EXPECT_EQ(config->turn_username, c.user) << c.body;
    EXPECT_EQ(config->turn_credential, c.credential) << c.body;
  }
  // Refused: a non-object body, a non-array iceServers, a non-object entry and a non-string
  // username.
  for (const char* bad : {R"([])", R"({"iceServers":{}})", R"({"iceServers":[5]})", R"({"iceServers":[{"username":3}]})"}) {
    EXPECT_FALSE(ice_servers_from_response(Json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace zarn::agent
