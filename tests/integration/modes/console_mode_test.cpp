/*
 * Runs the built host agent in console and non-interactive modes and checks the text it prints and
 * the configuration it stores. Output is read through a pseudo-terminal or, in one test, a pipe.
 * The ConsoleMode fixture gives each test a fresh temporary home. env() builds the child's
 * environment, unsetting the config path and enrollment token and silencing logging. Enrollment
 * tests run a DevControlPlane and pass its URL as the default server. The expect calls must follow
 * the agent's print order, because each match consumes output up to its end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "agent/config/config.hpp"
#include "pty_session.hpp"
#include "support/control_plane.hpp"
#include "support/process.hpp"

namespace zarn::agent::test {
namespace {

namespace fs = std::filesystem;
using zarn::test::DevControlPlane;

// ZARN_AGENT_BINARY runs another build of the agent (for example a sanitizer build).
const std::string kBinary = getenv("ZARN_AGENT_BINARY") != nullptr ? std::string(getenv("ZARN_AGENT_BINARY"))
                                                                  : std::string(ZARN_BINARY_DIR) + "/src/ZarnHostAgent-Linux";
// ANSI clear-screen then cursor-home; the tests expect it only at a terminal in interactive
// console mode.
const std::string kClear = "\x1b[2J\x1b[H";
const std::string kBannerTitle = "  ║        Zarn Support · Host Agent             ║";
const std::string kNotEnrolled =
    "Failed to run host agent: Host agent is not enrolled. Provide --enrollment-token or ZARN_ENROLLMENT_TOKEN for unattended "
    "installation.";

// The built agent in console mode with a private home; nothing of the test's environment leaks in.
class ConsoleMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/zarn-console-XXXXXX";
    home_ = fs::path(mkdtemp(pattern));
    // The binary is checked after the home exists, so TearDown still has a directory to remove.
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary;
  }
  void TearDown() override { fs::remove_all(home_); }

  // PtySession unsets every variable whose value is nullopt, so by default the agent sees no
  // server URL, config path or token.
  std::map<std::string, std::optional<std::string>> env(std::optional<std::string> server_url = std::nullopt) const {
    return {{"ZARN_AGENT_HOME", home_.string()}, {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
            {"ZARN_SERVER_URL", server_url},     {"ZARN_ENROLLMENT_TOKEN", std::nullopt},
            {"SPDLOG_LEVEL", "off"},             {"TERM", "xterm"}};
  }

  // Reads back the file the agent writes into home_, using the same path the agent derives from
  // ZARN_AGENT_HOME.
  std::optional<AgentConfig> stored() const {
    Args args;
    args.config_path = home_ / "zarn_agent_config.json";
    return load_config(args);
  }

  fs::path home_;
};

TEST_F(ConsoleMode, InteractiveEnrollmentUsesTheDefaultsAndTrimsAnswers) {
  DevControlPlane cp;
  auto token = cp.create_token("Acme");
  // The control plane's URL goes into ZARN_SERVER_URL, which the prompt offers as its bracketed
  // default.
  PtySession agent({kBinary, "--console"}, env(cp.base_url()));

  ASSERT_TRUE(agent.expect(kClear)) << agent.output();
  ASSERT_TRUE(agent.expect(kBannerTitle)) << agent.output();
  ASSERT_TRUE(agent.expect("  This device is not yet enrolled.\r\n  You'll need the enrollment token from your IT admin.\r\n\r\n"))
      << agent.output();
  ASSERT_TRUE(agent.expect("  Server URL: [" + cp.base_url() + "]: ")) << agent.output();
  // An empty answer accepts the default URL.
  agent.send("\n");
  ASSERT_TRUE(agent.expect("  Enrollment Token: ")) << agent.output();
  // Spaces before and a space, tab and space after the token check that the answer is trimmed
  // before enrolling.
  agent.send("   " + token.token + " \t \n");
  ASSERT_TRUE(agent.expect("\r\n  Enrolling...\r\n")) << agent.output();
  ASSERT_TRUE(agent.expect("  ✓ Enrollment successful!\r\n  ✓ Active registrations: 1\r\n")) << agent.output();
  ASSERT_TRUE(agent.expect("  Starting agent... (keep this window open)")) << agent.output();
  ASSERT_TRUE(agent.expect("  Connected to control plane for Acme")) << agent.output();

  auto config = stored();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->server_url, cp.base_url());
  // The terminal echoes the token followed by its trailing blanks, so the token directly followed
  // by the Enrolling line would appear only if the agent printed it again.
  EXPECT_EQ(agent.output().find(token.token + "\r\n  Enrolling"), std::string::npos);  // the echo is the terminal's only
}

TEST_F(ConsoleMode, EmptyTokenAnswerIsRefused) {
  PtySession agent({kBinary, "--console"}, env("http://127.0.0.1:9"));
  ASSERT_TRUE(agent.expect("  Server URL: [http://127.0.0.1:9]: ")) << agent.output();
  // A different URL with surrounding spaces is accepted, and the agent moves on to the token
  // prompt.
  agent.send("  http://127.0.0.1:1  \n");
  ASSERT_TRUE(agent.expect("  Enrollment Token: ")) << agent.output();
  agent.send("   \n");
  ASSERT_TRUE(agent.expect("Failed to run host agent: Enrollment token is required")) << agent.output();
  // Refusing an empty token still ends with exit status 0.
  EXPECT_EQ(agent.wait_for_exit(), 0);
}

TEST_F(ConsoleMode, NonInteractiveNeverClearsNorPrompts) {
  // With no server URL and no token in the environment, the agent reports that it is not enrolled
  // instead of prompting.
  PtySession agent({kBinary, "--non-interactive"}, env());
  ASSERT_TRUE(agent.expect(kNotEnrolled)) << agent.output();
  EXPECT_EQ(agent.wait_for_exit(), 0);
  EXPECT_EQ(agent.output().find(kClear), std::string::npos);
  EXPECT_NE(agent.output().find(kBannerTitle), std::string::npos);
  EXPECT_EQ(agent.output().find("Server URL:"), std::string::npos);
}

TEST_F(ConsoleMode, PipedOutputGetsTheBannerButNoClearSequence) {
  auto result = zarn::test::run_command({kBinary, "--console"}, env());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output.find(kClear), std::string::npos);
  // rfind from position 0 checks that the output starts with a line feed and the banner's top-left
  // corner, so nothing precedes the banner.
  EXPECT_EQ(result.output.rfind("\n  ╔", 0), 0U) << result.output;
  EXPECT_NE(result.output.find(kBannerTitle), std::string::npos);
}

TEST_F(ConsoleMode, EnrolledMachineWithATokenReenrollsAgainstTheStoredServer) {
  DevControlPlane cp;
  {
    // The inner scope destroys this session, killing the agent, before the second run starts in
    // the same home with the stored enrollment.
    PtySession first({kBinary, "--non-interactive", "--enrollment-token", cp.create_token("Acme").token}, env(cp.base_url()));
    ASSERT_TRUE(first.expect("  Enrolling unattended device...\r\n\r\n")) << first.output();
    ASSERT_TRUE(first.expect("  Connected to control plane for Acme")) << first.output();
  }
  // The second run names another server, yet the expectations require it to contact the stored one
  // and end with two registrations.
  PtySession second({kBinary, "--non-interactive", "--server-url", "http://127.0.0.1:9", "--enrollment-token",
                     cp.create_token("Beta").token},
                    env());
  ASSERT_TRUE(second.expect("  ✓ Existing Zarn Support host agent found\r\n  ✓ Switching to add-tenant / reauthorize flow\r\n\r\n"))
      << second.output();
  ASSERT_TRUE(second.expect("  Contacting " + cp.base_url())) << second.output();
  ASSERT_TRUE(second.expect("  ✓ Active registrations: 2")) << second.output();
  ASSERT_TRUE(second.expect("  Connected to control plane for Beta")) << second.output();
}

TEST_F(ConsoleMode, RevokedOnlyConfigurationShowsTheEnrolledLinesThenFails) {
  // A configuration whose only registration is revoked is written straight into the home, so no
  // control plane runs in this test.
  AgentConfig config;
  config.server_url = "http://127.0.0.1:9";
  AgentRegistrationConfig revoked;
  revoked.device_id = "dev_1";
  revoked.api_key = "k";
  revoked.state = "revoked";
  config.registrations.push_back(revoked);
  config.device_id = "dev_1";
  Args args;
  args.config_path = home_ / "zarn_agent_config.json";
  ASSERT_TRUE(save_config(args, config).ok());

  PtySession agent({kBinary, "--non-interactive"}, env());
  // The startup lines still count one active registration before the agent fails for having none.
  ASSERT_TRUE(agent.expect("  ✓ Device already enrolled: dev_1\r\n  ✓ Server: http://127.0.0.1:9\r\n  ✓ Active registrations: 1\r\n"))
      << agent.output();
  ASSERT_TRUE(agent.expect("  Starting agent... (keep this window open)")) << agent.output();
  ASSERT_TRUE(agent.expect("Failed to run host agent: Host agent has no active registrations configured.")) << agent.output();
  EXPECT_EQ(agent.wait_for_exit(), 0);
}

}  // namespace
}  // namespace zarn::agent::test
