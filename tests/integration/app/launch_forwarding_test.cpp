// Two launches of the built agent in desktop mode under Xvfb: the second hands its request to
// the first over the local command channel and ends with status 0 at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "integration/service/service_test_support.hpp"
#include "support/sanitizer_scale.hpp"
#include "support/ci_rule.hpp"
#include "support/connection_churn.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace svc = service::test;

class LaunchForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(svc::agent_binary())) {
      ZARN_REQUIRE_IN_CI_OR_SKIP("agent not built: build ZarnHostAgent-Linux first");
    }
    env_ = {{"DISPLAY", xvfb_.display()},
            {"HOME", (home_.path() / "home").string()},
            {"ZARN_AGENT_HOME", (home_.path() / "data").string()},
            {"ZARN_LOCAL_COMMAND_PORT", std::to_string(svc::free_port())},
            {"ZARN_SERVICE_CONTROL_PORT", std::to_string(svc::free_port())},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
            {"ZARN_ENROLLMENT_TOKEN", std::nullopt},
            // Unenrolled, the app checks for updates at this URL: a closed loopback port, so
            // the check fails here at once and never leaves the machine.
            {"ZARN_SERVER_URL", "http://127.0.0.1:9"},
            {"TEMP", std::nullopt}};
  }

  zarn::test::ChildProcess launch(const std::vector<std::string>& args, const fs::path& stderr_path) {
    std::vector<std::string> argv{svc::agent_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto child = zarn::test::ChildProcess::start(argv, env_, -1, err);
    ::close(err);
    return child;
  }

  // A plain launch while the first instance runs: it hands over and ends with status 0 within
  // `limit`. Its own log.
  std::string expect_plain_launch_hands_over(std::chrono::seconds limit) {
    const fs::path second_log = home_.path() / "second.txt";
    auto second = launch({}, second_log);
    auto status = second.wait_for_exit(limit);
    EXPECT_TRUE(status.has_value()) << "the second launch did not end";
    if (status) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << svc::read_text(second_log);
    }
    return svc::read_text(second_log);
  }

  bool first_logged(const std::string& line) {
    return svc::wait_until([&] { return svc::read_text(first_log_).find(line) != std::string::npos; }, 15s);
  }

  zarn::test::XvfbServer xvfb_;
  svc::TempDir home_{"app-launch"};
  std::map<std::string, std::optional<std::string>> env_;
  fs::path first_log_ = home_.path() / "first.txt";
};

TEST_F(LaunchForwarding, SecondLaunchHandsOverAndEnds) {
  auto first = launch({}, first_log_);
  // The tray line comes after the command channel is up.
  ASSERT_TRUE(first_logged("System tray unavailable")) << svc::read_text(first_log_);

  const std::string second_log = expect_plain_launch_hands_over(10s);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(second_log.find("System tray unavailable"), std::string::npos) << second_log;
  EXPECT_TRUE(first_logged("Ignored duplicate launcher invocation because this host agent is already open"));

  // A launch that carries a token hands it over for the add-access check; the token stays out
  // of the log.
  auto third = launch({"--enrollment-token", "ZARN-ENR-SECRET42", "--server-url", "http://127.0.0.1:9"},
                      home_.path() / "third.txt");
  auto status = third.wait_for_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(first_logged("Received enrollment handoff from another host-agent launcher"));
  EXPECT_TRUE(first_logged("Could not reach the server. Check the URL and your network."));
  EXPECT_EQ(svc::read_text(first_log_).find("SECRET42"), std::string::npos);

  EXPECT_TRUE(first.running());
  status = first.stop(SIGTERM, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The launch asks the runtime whether it runs before it writes; a runtime that accepts and never
// answers holds that question for about 6 s, longer than the instance waits for a line.
TEST_F(LaunchForwarding, ASlowRuntimeQuestionDoesNotLoseTheHandOver) {
  svc::SilentListener silent(static_cast<std::uint16_t>(std::stoi(*env_["ZARN_SERVICE_CONTROL_PORT"])));
  ASSERT_TRUE(silent.listening());
  auto first = launch({}, first_log_);
  ASSERT_TRUE(first_logged("System tray unavailable")) << svc::read_text(first_log_);

  (void)expect_plain_launch_hands_over(30s);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(first_logged("Ignored duplicate launcher invocation because this host agent is already open"))
      << svc::read_text(first_log_);
  auto status = first.stop(SIGTERM, 10s);
  ASSERT_TRUE(status.has_value());
}

TEST_F(LaunchForwarding, WithoutAFirstInstanceTheLaunchRunsItself) {
  auto only = launch({}, first_log_);
  ASSERT_TRUE(first_logged("System tray unavailable")) << svc::read_text(first_log_);
  // The first frame has run (its update check is logged): the stop now goes to the running loop.
  ASSERT_TRUE(first_logged("Update check failed")) << svc::read_text(first_log_);
  EXPECT_TRUE(only.running());
  auto status = only.stop(SIGINT, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << svc::read_text(first_log_);
}

TEST_F(LaunchForwarding, TheCommandChannelSurvivesAConnectAndCloseLoop) {
  auto first = launch({}, first_log_);
  ASSERT_TRUE(first_logged("System tray unavailable")) << svc::read_text(first_log_);
  ASSERT_TRUE(first_logged("Update check failed")) << svc::read_text(first_log_);
  const auto port = static_cast<std::uint16_t>(std::stoi(*env_["ZARN_LOCAL_COMMAND_PORT"]));
  const long cycles = zarn::test::listener_churn_cycles();

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(zarn::test::churn_connections(port, 1000));
  const long rss = zarn::test::resident_kib(first.pid());
  const long fds = zarn::test::descriptor_count(first.pid());
  ASSERT_TRUE(zarn::test::churn_connections(port, cycles - 1000));
  const auto took = std::chrono::steady_clock::now() - started;
  const long rss_after = zarn::test::resident_kib(first.pid());
  EXPECT_LT(took, 2min);
  EXPECT_LE(rss_after, rss + zarn::test::churn_rss_allowance_kib()) << "KiB after 1,000 cycles: " << rss;
  // A transient descriptor (the update check's connection) may be open at the first count.
  EXPECT_TRUE(svc::wait_until([&] { return zarn::test::descriptor_count(first.pid()) <= fds; }, 2s))
      << zarn::test::descriptor_count(first.pid()) << " descriptors, " << fds << " after 1,000 cycles";
  RecordProperty("cycles", std::to_string(cycles));
  RecordProperty("ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("rss_kib", std::to_string(rss) + " -> " + std::to_string(rss_after));

  // Still serving, and a stop still ends it at once.
  ASSERT_TRUE(svc::wait_until([&] { return first.running(); }, 1s));
  const auto stopping = std::chrono::steady_clock::now();
  auto status = first.stop(SIGTERM, 10s);
  ASSERT_TRUE(status.has_value()) << "the window did not stop";
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, zarn::test::sanitizer_bound(1s));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace zarn::app
