// The application object driving a real background runtime (the built agent with --service,
// started per user in a private home) through the service module: start, Do Not Disturb,
// reconnect, stop, restart, sign out and uninstall.
#include <gtest/gtest.h>

#include "support/ci_rule.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "app/launch_forwarding.hpp"
#include "integration/app/app_test_support.hpp"
#include "service/control_client.hpp"
#include "support/temp_env.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::has_log;

class AppWithService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(service::test::agent_binary())) {
      ZARN_REQUIRE_IN_CI_OR_SKIP("agent not built: build ZarnHostAgent-Linux first");
    }
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("ZARN_ENROLLMENT_TOKEN");
    env_.unset("ZARN_SERVER_URL");
    env_.set("ZARN_SERVICE_CONTROL_PORT", std::to_string(service::test::free_port()));
    data_dir_ = env_.root() / "agent";
    environment_.lifecycle.layout.unit_file = env_.root() / "lib/systemd/system/zarnsupport-host-agent.service";
    environment_.lifecycle.layout.packaged_prefix = env_.root() / "opt/zarnsupport-host-agent";
    environment_.lifecycle.layout.packaged_executable = env_.root() / "opt/zarnsupport-host-agent/ZarnHostAgent-Linux";
    environment_.lifecycle.layout.packaged_autostart = env_.root() / "opt/autostart.desktop";
    environment_.lifecycle.current_executable = [] { return Result<fs::path>(service::test::agent_binary()); };
    environment_.listener.port = 0;
    runtime_ = test::make_runtime();
    ASSERT_TRUE(runtime_);
  }
  void TearDown() override {
    // Whatever happened, leave no runtime behind.
    if (service::is_runtime_answer(service::query_service_state())) {
      (void)service::send_service_control_command(service::StopCommand{});
    }
  }

  service::ServiceRuntimeSnapshot service_snapshot() {
    auto answer = service::query_service_state();
    EXPECT_TRUE(answer.ok());
    if (!answer) return {};
    return std::get<service::StateResponse>(*answer).snapshot;
  }

  agent::test::TempEnv env_;
  fs::path data_dir_;
  AppEnvironment environment_;
  std::shared_ptr<AsyncRuntime> runtime_;
};

TEST_F(AppWithService, DrivesTheBackgroundRuntime) {
  service::test::write_enrolled_config(data_dir_ / "zarn_agent_config.json");
  HostAgentApp app(agent::Args{}, runtime_, environment_);
  test::RecordingWindow window;
  const auto settle = [&] { ASSERT_TRUE(test::settle(app, window)) << app.state().status_text; };

  // Enrolled: the application starts the runtime and mirrors it.
  settle();
  const AppState& state = app.state();
  EXPECT_TRUE(has_log(state, "Loaded configuration for d1"));
  EXPECT_TRUE(has_log(state, "Linux system service status: Running")) << state.status_text;
  EXPECT_EQ(state.service_state, ManagedServiceState::Running);
  EXPECT_TRUE(state.runtime_active);
  EXPECT_TRUE(fs::exists(data_dir_ / "ZarnHostAgent-Linux"));
  // The runtime's own log lines reach the drawer through the service poll.
  EXPECT_TRUE(test::frames_until(app, window, [&] { return app.state().last_log_seq > 0; }, 10s));

  app.toggle_pause();
  settle();
  EXPECT_TRUE(state.paused);
  EXPECT_EQ(state.status_text, "Do Not Disturb enabled");
  EXPECT_TRUE(service_snapshot().paused);
  app.toggle_pause();
  settle();
  EXPECT_FALSE(service_snapshot().paused);
  EXPECT_TRUE(has_log(state, "Do Not Disturb disabled for managed service runtime"));

  app.request_reconnect();
  settle();
  EXPECT_EQ(state.status_text, "Reconnect requested");
  EXPECT_FALSE(state.last_error) << *state.last_error;
  auto control = service::sync_managed_worker_control(0);
  ASSERT_TRUE(control.ok());
  EXPECT_EQ(control->reconnect_nonce, 1U);

  app.stop_service();
  settle();
  EXPECT_FALSE(state.last_error) << *state.last_error;
  EXPECT_EQ(state.status_text, "Linux system service stopped");
  EXPECT_EQ(state.service_state, ManagedServiceState::Stopped);
  EXPECT_FALSE(state.runtime_active);
  EXPECT_FALSE(service::is_runtime_answer(service::query_service_state()));
  // Nothing runs: a reconnect is not even asked for.
  app.request_reconnect();
  settle();
  EXPECT_EQ(state.status_text, "Linux system service stopped");

  app.restart_service();
  settle();
  EXPECT_FALSE(state.last_error) << *state.last_error;
  EXPECT_EQ(state.service_state, ManagedServiceState::Running);
  EXPECT_TRUE(has_log(state, "Linux system service status: Running"));

  app.unenroll();
  settle();
  EXPECT_FALSE(state.last_error) << *state.last_error;
  EXPECT_FALSE(state.config);
  EXPECT_EQ(state.status_text, "Unenrolled. Ready to enroll a new device.");
  EXPECT_FALSE(fs::exists(data_dir_ / "zarn_agent_config.json"));
  EXPECT_FALSE(service::is_runtime_answer(service::query_service_state()));

  const fs::path autostart = env_.root() / "home/.config/autostart/com.brimvak.zarnsupport.host-agent.desktop";
  EXPECT_TRUE(fs::exists(autostart));
  app.uninstall();
  // The frame that takes the answer closes the window.
  ASSERT_TRUE(test::frames_until(app, window, [&] { return window.closes > 0; }, 40s)) << state.status_text;
  EXPECT_FALSE(state.last_error) << *state.last_error;
  EXPECT_TRUE(state.quit_requested);
  EXPECT_EQ(state.service_state, ManagedServiceState::NotInstalled);
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(data_dir_));
  EXPECT_EQ(window.closes, 1);
}

TEST_F(AppWithService, FailedServiceCallsLeaveTheirMessage) {
  // No runtime can come up: the copy is not an agent.
  const fs::path fake = env_.root() / "not-an-agent";
  service::test::write_text(fake, "#!/bin/sh\nexit 0\n");
  fs::permissions(fake, fs::perms::owner_all);
  environment_.lifecycle.current_executable = [fake] { return Result<fs::path>(fake); };
  environment_.lifecycle.wait_limit = 300ms;
  service::test::write_enrolled_config(data_dir_ / "zarn_agent_config.json");
  HostAgentApp app(agent::Args{}, runtime_, environment_);
  test::RecordingWindow window;
  ASSERT_TRUE(test::settle(app, window));
  EXPECT_EQ(app.state().last_error,
            "Failed to start Linux system service: Timed out waiting for Linux host-agent background process to start");
  EXPECT_EQ(app.state().service_state, ManagedServiceState::NotInstalled);
}

// A control port that takes connections and never answers (a wedged runtime, another program):
// every service call waits out its bound, on a worker. Each frame stays short, and the command
// listener answers a second launch while the start-up facts are still being read.
TEST_F(AppWithService, AServiceThatNeverAnswersHoldsNoFrame) {
  const std::uint16_t port = service::test::free_port();
  service::test::SilentListener silent(port);
  ASSERT_TRUE(silent.listening());
  env_.set("ZARN_SERVICE_CONTROL_PORT", std::to_string(port));
  // Nothing can come up on the held port; the start only waits.
  const fs::path fake = env_.root() / "not-an-agent";
  service::test::write_text(fake, "#!/bin/sh\nexit 0\n");
  fs::permissions(fake, fs::perms::owner_all);
  environment_.lifecycle.current_executable = [fake] { return Result<fs::path>(fake); };
  environment_.lifecycle.wait_limit = 1s;

  std::chrono::steady_clock::duration longest{};
  const auto timed = [&](const std::function<void()>& step) {
    const auto before = std::chrono::steady_clock::now();
    step();
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
  };
  std::optional<HostAgentApp> app;
  timed([&] { app.emplace(agent::Args{}, runtime_, environment_); });
  test::RecordingWindow window;
  ASSERT_TRUE(app->starting());
  ASSERT_TRUE(app->command_port());
  EXPECT_TRUE(send_local_command(ActivateCommand{}, *app->command_port(), 250ms));

  const auto frames_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return service::test::wait_until(
        [&] {
          timed([&] { app->update(window, false); });
          return done();
        },
        limit);
  };
  ASSERT_TRUE(frames_until([&] { return !app->starting(); }, 30s));
  EXPECT_EQ(app->state().service_state, ManagedServiceState::Unknown);  // held, but no answer
  EXPECT_TRUE(frames_until([&] { return window.focuses == 1; }, 5s));

  // An action records its work and returns; the window shows it running meanwhile.
  timed([&] { app->start_service(); });
  EXPECT_EQ(app->state().service_action, "Starting Linux system service…");
  EXPECT_TRUE(frames_until([&] { return !app->busy(); }, 60s));
  EXPECT_FALSE(app->state().service_action);
  EXPECT_EQ(app->state().last_error,
            "Failed to start Linux system service: Timed out waiting for Linux host-agent background process to start");
  // Polls that go unanswered keep the state the window had.
  (void)frames_until([] { return false; }, 8s);
  EXPECT_EQ(app->state().service_state, ManagedServiceState::Unknown);
  EXPECT_LT(longest, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

}  // namespace
}  // namespace zarn::app
