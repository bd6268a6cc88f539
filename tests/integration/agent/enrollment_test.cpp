/*
 * Integration tests for enrollment: redeeming a token against the development control plane or a
 * canned HTTP server, and finding the server URL and token in staged files, an executable trailer
 * or the environment. Each enrollment runs to completion through block_on on the fixture's runtime
 * and reports through its recorder. The tests then compare the returned config with the one saved
 * in the agent home, with the recorded texts and with the runtime log. Failure cases check that
 * the saved config file is byte-for-byte unchanged and that no token or key reaches the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/enrollment/enrollment.hpp"
#include "agent/enrollment/launch_enrollment.hpp"
#include "agent_fixture.hpp"
#include "canned_http_server.hpp"

namespace zarn::agent::test {
namespace {

namespace fs = std::filesystem;
using zarn::test::DevControlPlane;

// Reads in binary mode so byte-for-byte comparisons see the exact file. A missing file gives an
// empty string.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Enrollment : public AgentFixture {
 protected:
  // The default args point staged-file lookups at the private bin folder.
  Result<AgentConfig> enroll_with(const std::string& server_url, const std::string& token) {
    return enroll_with(server_url, token, agent_args());
  }
  Result<AgentConfig> enroll_with(const std::string& server_url, const std::string& token, const Args& args) {
    return runtime_->block_on(enroll(server_url, token, args, recorder_.reporter(), blocking()));
  }
  // The tests compare this file's bytes before and after an enrollment attempt to show that it was
  // left alone.
  fs::path config_file() const { return home_ / "zarn_agent_config.json"; }
};

// The parameter selects TLS, and the tests are named Https or Http to match.
class EnrollmentOverTransport : public Enrollment, public ::testing::WithParamInterface<bool> {};

TEST_P(EnrollmentOverTransport, FirstEnrollmentSavesAndReportsWithoutSecrets) {
  DevControlPlane cp(control_plane_options(GetParam()));
  trust(cp);
  auto token = cp.create_token("Acme Support");

  auto config = enroll_with(cp.base_url(), token.token);
  ASSERT_TRUE(config.ok()) << config.error().render();
  ASSERT_EQ(config->registrations.size(), 1U);
  EXPECT_EQ(config->registrations[0].tenant_name, "Acme Support");
  EXPECT_EQ(config->server_url, cp.base_url());
  // The top-level api_key must equal the first registration's key.
  EXPECT_EQ(config->api_key, config->registrations[0].api_key);
  // Reloading from disk must give back exactly the config that enroll returned.
  EXPECT_EQ(load_config(agent_args()), *config);

  auto texts = recorder_.texts();
  ASSERT_GE(texts.size(), 4U);
  EXPECT_EQ(texts[0], "Contacting " + cp.base_url());
  EXPECT_EQ(texts[1], "Detected device name: " + detect_device_name());
  EXPECT_EQ(texts[2], "Enrollment mode: enroll for tenant Acme Support");
  EXPECT_EQ(texts.back(), "Enrollment successful for " + config->device_id + " (" + config->device_name + ")");

  std::string runtime_log = read_runtime_log();
  EXPECT_NE(runtime_log.find("Contacting "), std::string::npos);
  // Neither the enrollment token nor the issued API key may appear in the runtime log.
  EXPECT_EQ(runtime_log.find(token.token), std::string::npos);
  EXPECT_EQ(runtime_log.find(config->api_key), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, EnrollmentOverTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// A second tenant uses add-registration mode. It keeps the installation and host-instance ids and
// appends its registration after the first, in enrollment order.
TEST_F(Enrollment, SecondTenantAddsARegistrationToTheSameInstallation) {
  DevControlPlane cp;
  auto first = enroll_with(cp.base_url(), cp.create_token("Acme").token);
  ASSERT_TRUE(first.ok()) << first.error().render();
  auto second = enroll_with(cp.base_url(), cp.create_token("Beta").token);
  ASSERT_TRUE(second.ok()) << second.error().render();

  EXPECT_EQ(recorder_.count("Enrollment mode: add-registration for tenant Beta"), 1U);
  EXPECT_EQ(second->installation_id, first->installation_id);
  EXPECT_EQ(second->host_instance_id, first->host_instance_id);
  ASSERT_EQ(second->registrations.size(), 2U);
  EXPECT_EQ(second->registrations[0].tenant_name, "Acme");
  EXPECT_EQ(second->registrations[1].tenant_name, "Beta");
  EXPECT_EQ(load_config(agent_args()), *second);
}

// Enrolling the same tenant again reuses the local registration. The result and the file bytes
// stay the same, and the success text appears once for each of the two enrollments.
TEST_F(Enrollment, AlreadyRegisteredTenantReusesTheLocalRegistration) {
  DevControlPlane cp;
  auto first = enroll_with(cp.base_url(), cp.create_token("Acme").token);
  ASSERT_TRUE(first.ok()) << first.error().render();
  std::string saved = file_text(config_file());

  auto again = enroll_with(cp.base_url(), cp.create_token("Acme").token);
  ASSERT_TRUE(again.ok()) << again.error().render();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(file_text(config_file()), saved);
  EXPECT_EQ(recorder_.count("Acme is already connected to this machine"), 1U);
  EXPECT_EQ(recorder_.count("Reusing existing registration for tenant Acme without redeeming the token again"), 1U);
  EXPECT_EQ(recorder_.count("Enrollment successful for " + first->device_id + " (" + first->device_name + ")"), 2U);
}

// Changing the saved tenant_id means no local registration matches the tenant, although the server
// reports the token as already redeemed. Enrollment must fail with this guidance and leave the
// file untouched.
TEST_F(Enrollment, AlreadyRegisteredWithoutLocalRegistrationFailsAndChangesNothing) {
  DevControlPlane cp;
  auto first = enroll_with(cp.base_url(), cp.create_token("Acme").token);
  ASSERT_TRUE(first.ok()) << first.error().render();
  AgentConfig edited = *first;
  edited.registrations[0].tenant_id = "some-other-tenant";
  ASSERT_TRUE(save_config(agent_args(), edited).ok());
  std::string saved = file_text(config_file());

  auto again = enroll_with(cp.base_url(), cp.create_token("Acme").token);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().render(),
            "Enrollment token was already redeemed, but this device has no local registration for Acme. Please issue a new "
            "enrollment token from the technician console.");
  EXPECT_EQ(file_text(config_file()), saved);
}

// The error quotes the preflight status and the raw body, and no config file is created on
// failure.
TEST_F(Enrollment, RejectionQuotesStatusAndBody) {
  DevControlPlane cp;
  auto result = enroll_with(cp.base_url(), "no-such-token");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().render(), R"(Server rejected enrollment preflight (404 Not Found): {"error":"Unknown enrollment token"})");
  EXPECT_FALSE(fs::exists(config_file()));
}

// A server is created and destroyed only to get a port with no listener behind it. The error
// carries the fixed message plus a cause, and render() joins them with ": ".
TEST_F(Enrollment, UnreachableServerNamesTheCause) {
  int port = 0;
  {
    CannedHttpServer closed;  // take a free port, then close it
    port = std::stoi(closed.base_url().substr(closed.base_url().rfind(':') + 1));
  }
  auto result = enroll_with("http://127.0.0.1:" + std::to_string(port), "token");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Could not reach the server. Check the URL and your network.");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_NE(result.error().render().find("Could not reach the server. Check the URL and your network.: "), std::string::npos);
}

// Each case feeds raw replies to one of the two endpoints and checks only the start of the
// rendered error. Truncated bodies (a Content-Length larger than what is sent) and a 5 MiB body
// end in the read-failure texts. A non-UTF-8 byte shows as the replacement character, and a status
// line with no reason phrase renders as "(403)".
TEST_F(Enrollment, MalformedRepliesGetTheirOwnTexts) {
  CannedHttpServer server;
  const std::string preflight_ok = R"({"action":"enroll","requestedTenantName":"T"})";
  struct Case {
    std::string preflight_raw;  // empty: a valid preflight
    std::string redeem_raw;
    std::string expected_prefix;
  };
  auto reply = [](int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string empty_registrations =
      R"({"action":"enroll","installationId":"i","hostInstanceId":"h","deviceName":"d","registrations":[]})";
  const Case cases[] = {
      {reply(200, "OK", "<html>"), "", "Unexpected preflight response format: "},
      {reply(200, "OK", R"({"action":5})"), "", "Unexpected preflight response format: "},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"action\"", "", "Failed to read server preflight response: "},
      {"", reply(200, "OK", R"({"action":"enroll"})"), "Unexpected server response format: "},
      {"", reply(500, "Internal Server Error", "boom"), "Server rejected enrollment (500 Internal Server Error): boom"},
      {"", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{", "Failed to read server response: "},
      {"", reply(200, "OK", empty_registrations), "Enrollment returned no registrations"},
      {"", reply(200, "OK", std::string(5 * 1024 * 1024, ' ')), "Failed to read server response: "},
      // A rejection keeps its status even when its page is not UTF-8 or has no reason phrase.
      {reply(502, "Bad Gateway", "caf\xe9"), "", "Server rejected enrollment preflight (502 Bad Gateway): caf\xEF\xBF\xBD"},
      {"", "HTTP/1.1 403\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno", "Server rejected enrollment (403): no"},
  };
  // A config exists before the loop, so each failing case must leave it unchanged.
  AgentConfig existing;
  existing.server_url = "https://kept.example";
  existing.registrations.push_back(registration_with("dev_kept", "kept-key", "active"));
  ASSERT_TRUE(save_config(agent_args(), existing).ok());
  std::string saved = file_text(config_file());

  for (const Case& c : cases) {
    // An empty preflight_raw means a valid preflight reply. In the preflight-failure cases the
    // redeem reply is an empty string, so a request there would get no bytes at all.
    server.raw("/api/public/enroll/preflight", c.preflight_raw.empty() ? reply(200, "OK", preflight_ok) : c.preflight_raw);
    server.raw("/api/public/enroll/redeem", c.redeem_raw);
    auto result = enroll_with(server.base_url(), "token");
    ASSERT_FALSE(result.ok()) << c.expected_prefix;
    EXPECT_EQ(result.error().render().rfind(c.expected_prefix, 0), 0U) << result.error().render();
    EXPECT_EQ(file_text(config_file()), saved);
  }
}

// A staged JSON file beside the executable supplies both URL and token. After a successful
// enrollment the file is removed, so the token can no longer be resolved from it.
TEST_F(Enrollment, StagedFileSuppliesUrlAndTokenAndIsRemovedAfterSuccess) {
  DevControlPlane cp;
  auto token = cp.create_token("Staged Tenant");
  fs::path staged = home_ / "bin/Zarn Enrollment.ZarnAgent.json";
  std::ofstream(staged) << R"({"server_url":")" << cp.base_url() << R"(","token":")" << token.token << R"("})";

  Args args = agent_args();
  EXPECT_EQ(resolve_server_url(args), cp.base_url());
  auto resolved = resolve_enrollment_token(args, {});
  ASSERT_EQ(resolved, token.token);
  auto config = enroll_with(resolve_server_url(args), *resolved, args);
  ASSERT_TRUE(config.ok()) << config.error().render();
  EXPECT_EQ(config->registrations.at(0).tenant_name, "Staged Tenant");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(resolve_enrollment_token(args, {}), std::nullopt);
}

// A staged token is not offered while the probe says the service is running. A probe error or no
// probe at all falls back to the file, and the environment variable is used even while the service
// runs.
TEST_F(Enrollment, StagedTokenIsLeftToARunningService) {
  std::ofstream(home_ / "bin/a.zarnagent.json") << R"({"server_url":"https://s.example","token":"STAGED"})";
  ServiceRunningProbe running = [] { return Result<bool>(true); };
  ServiceRunningProbe unanswered = [] {
    return Result<bool>(Error("Host-agent service returned an acknowledgement instead of runtime state"));
  };
  EXPECT_EQ(resolve_enrollment_token(agent_args(), running), std::nullopt);
  EXPECT_EQ(resolve_enrollment_token(agent_args(), unanswered), "STAGED");
  EXPECT_EQ(resolve_enrollment_token(agent_args(), {}), "STAGED");
  setenv("ZARN_ENROLLMENT_TOKEN", "FROM-ENV", 1);
  EXPECT_EQ(resolve_enrollment_token(agent_args(), running), "FROM-ENV");
}

// The executable ends with the JSON payload, its length and a marker. The embedded token is chosen
// over a conflicting staged file, the executable is left byte-for-byte unchanged, and that staged
// file is not removed.
TEST_F(Enrollment, EmbeddedTrailerEnrollsAndStaysInTheExecutable) {
  DevControlPlane cp;
  auto token = cp.create_token("Embedded Tenant");
  std::string payload = R"({"server_url":")" + cp.base_url() + R"(","token":")" + token.token + R"("})";
  std::string trailer;
  // Appends the payload length as eight bytes, lowest byte first: a 90-byte payload gives 0x5A
  // followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) trailer.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
  fs::path exe = home_ / "bin/ZarnHostAgent-Linux";
  std::ofstream(exe, std::ios::binary) << std::string(4096, '\0') << payload << trailer << "ZARNHOSTEMBED1";
  std::ofstream(home_ / "bin/other.zarnagent.json") << R"({"server_url":"https://wrong.example","token":"WRONG"})";
  std::string exe_bytes = file_text(exe);

  Args args = agent_args();
  ASSERT_EQ(resolve_enrollment_token(args, {}), token.token);
  auto config = enroll_with(resolve_server_url(args), token.token, args);
  ASSERT_TRUE(config.ok()) << config.error().render();
  EXPECT_EQ(config->registrations.at(0).tenant_name, "Embedded Tenant");
  EXPECT_EQ(file_text(exe), exe_bytes);
  EXPECT_TRUE(fs::exists(home_ / "bin/other.zarnagent.json"));
}

// After one enrollment, a preview for another tenant reports add-registration, an existing
// installation with one registration, and the tenant name the token asks for.
TEST_F(Enrollment, PreviewBuildsTheBodyFromTheStoredIdentity) {
  DevControlPlane cp;
  auto first = enroll_with(cp.base_url(), cp.create_token("Acme").token);
  ASSERT_TRUE(first.ok()) << first.error().render();
  auto preview = runtime_->block_on(preview_enrollment(cp.base_url(), cp.create_token("Beta").token, agent_args(), blocking()));
  ASSERT_TRUE(preview.ok()) << preview.error().render();
  EXPECT_EQ(preview->action, "add-registration");
  EXPECT_TRUE(preview->installation_found);
  EXPECT_EQ(preview->existing_registration_count, 1U);
  EXPECT_EQ(preview->requested_tenant_name, "Beta");
}

}  // namespace
}  // namespace zarn::agent::test
