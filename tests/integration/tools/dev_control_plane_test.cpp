// DevControlPlane drives the real development control plane over HTTP and HTTPS.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/control_plane.hpp"

namespace zarn::test {
namespace {

using std::chrono::milliseconds;

// Records a non-fatal failure that shows the raw text when it is not JSON, and then returns a
// default Json so the test can reach its own assertions.
Json parse(const std::string& text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? *parsed : Json();
}

// Builds the body shared by preflight and redeem. Only the token and the installation ID vary; the
// host, platform, label and name are fixed.
std::string enrollment_body(const std::string& token, const std::string& installation_id) {
  return to_compact_json(Json{{"tokenValue", token},
                              {"installationId", installation_id},
                              {"hostInstanceId", "host_cpp"},
                              {"devicePlatform", "linux"},
                              {"deviceLabel", "cpp-box"},
                              {"deviceName", "cpp-box"}});
}

// The parameter selects TLS: each test body runs once against a plain HTTP plane and once against
// an HTTPS plane.
class DevControlPlaneTest : public ::testing::TestWithParam<bool> {};

TEST_P(DevControlPlaneTest, EnrollsPollsAndInjectsFailures) {
  DevControlPlane plane(DevControlPlane::Options{.tls = GetParam(), .data_file = {}});
  EXPECT_EQ(plane.base_url().rfind(GetParam() ? "https://127.0.0.1:" : "http://127.0.0.1:", 0), 0u) << plane.base_url();
  // A CA file is present exactly when the plane serves TLS.
  EXPECT_EQ(plane.ca_file().empty(), !GetParam());

  auto token = plane.create_token("Acme MSP", "t-acme");
  auto pre = plane.request("POST", "/api/public/enroll/preflight", enrollment_body(token.token, "inst_cpp"));
  ASSERT_EQ(pre.status, 200) << pre.body;
  EXPECT_EQ(parse(pre.body).at("action"), "enroll");
  auto redeemed = plane.request("POST", "/api/public/enroll/redeem", enrollment_body(token.token, "inst_cpp"));
  ASSERT_EQ(redeemed.status, 200) << redeemed.body;
  Json registration = parse(redeemed.body).at("registrations").at(0);
  const auto api_key = registration.at("apiKey").get<std::string>();
  const auto device_id = registration.at("deviceId").get<std::string>();
  ASSERT_EQ(plane.devices().size(), 1u);
  EXPECT_EQ(plane.connection_count(device_id), 0);

  auto session_id = plane.request_session(device_id);
  EXPECT_EQ(plane.session(session_id).at("state"), "pending");
  // The event sequence number is taken before the poll, so wait_for_event matches only events
  // recorded after this point.
  auto after = plane.last_event_seq();
  auto polled = plane.request("GET", "/api/host-agent/session-requests", {}, api_key);
  EXPECT_EQ(parse(polled.body), (Json{{"session", {{"id", session_id}}}}));
  // The poll event must name the session that this poll claimed, and claiming it leaves no
  // messages for that session.
  auto poll_event = plane.wait_for_event({{"kind", "poll"}, {"deviceId", device_id}}, after, milliseconds(5000));
  ASSERT_TRUE(poll_event.has_value());
  EXPECT_EQ(poll_event->at("claimed"), session_id);
  EXPECT_TRUE(plane.messages_for_session(session_id).empty());

  // The injected failure replaces the poll answer with this status and body. It is cleared so that
  // the requests that follow are answered normally.
  plane.set_poll_failure(500, "boom");
  auto failed = plane.request("GET", "/api/host-agent/session-requests", {}, api_key);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "boom");
  plane.clear_poll_failure();

  plane.set_ice_servers(Json{{"iceServers", Json::array({Json{{"urls", "stun:stun.example:3478"}}})}});
  auto ice = plane.request("GET", "/api/ice-servers", {}, api_key);
  EXPECT_EQ(parse(ice.body).at("iceServers").at(0).at("urls"), "stun:stun.example:3478");

  plane.revoke(registration.at("registrationId").get<std::string>());
  EXPECT_EQ(plane.request("GET", "/api/host-agent/session-requests", {}, api_key).status, 401);
  // After revocation the same API key gets 401, and no connection for the device appears within
  // 100 ms.
  EXPECT_FALSE(plane.wait_for_connection(device_id, milliseconds(100)));
}

// The name generator gives readable suffixes, Plain and Tls, instead of parameter indices.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, DevControlPlaneTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(DevControlPlane, AdminCallsWithoutTheTokenAreRefused) {
  DevControlPlane plane;
  EXPECT_EQ(plane.request("GET", "/admin/devices").status, 401);
  EXPECT_EQ(plane.request("GET", "/admin/devices", {}, "wrong-token").status, 401);
  // Unlike request, the admin helper throws std::runtime_error for this call, which asks for a
  // session for a device that was never enrolled.
  EXPECT_THROW(plane.admin("POST", "/admin/sessions", Json{{"deviceId", "dev_missing"}}), std::runtime_error);
}

}  // namespace
}  // namespace zarn::test
