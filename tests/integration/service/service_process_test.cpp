// The built agent as real processes: the service mode with its control listener, and a
// separately started managed worker that follows a service hosted by this test.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "integration/service/service_test_support.hpp"
#include "service/control_client.hpp"
#include "service/control_listener.hpp"
#include "support/sanitizer_scale.hpp"
#include "support/connection_churn.hpp"
#include "support/control_plane.hpp"
#include "support/process.hpp"

namespace zarn::service {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Starts the built agent binary as child processes, each with its own temporary home, control port
// and stderr file, and talks to them through the control-client functions and raw line exchanges.
// AgentProcess picks a free port per test and puts it both in this process's environment and the
// child's, removing it again in TearDown. ManagedWorkerProcess also runs the service control
// listener inside the test, on an io_context thread, so a --managed-worker child syncs with it
// while the test reads the shared state directly. When the binary is missing, tests skip, and
// require_agent_binary additionally records a failure when CI is "true".
bool require_agent_binary() {
  if (fs::exists(test::agent_binary())) return true;
  if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << "agent not built: " << test::agent_binary();
  }
  return false;
}

class AgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!require_agent_binary()) GTEST_SKIP() << "build ZarnHostAgent-Linux first";
    port_ = test::free_port();
    ::setenv("ZARN_SERVICE_CONTROL_PORT", std::to_string(port_).c_str(), 1);
    stderr_path_ = home_.path() / "stderr.txt";
  }
  void TearDown() override { ::unsetenv("ZARN_SERVICE_CONTROL_PORT"); }

  zarn::test::ChildProcess start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test::agent_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The stderr file is truncated on each start, and O_CLOEXEC keeps this descriptor from being
    // inherited by any other child; the parent's copy is closed once the child has started.
    int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto child = zarn::test::ChildProcess::start(
        argv,
        {{"ZARN_AGENT_HOME", home_.path().string()},
         {"ZARN_SERVICE_CONTROL_PORT", std::to_string(port_)},
         {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
         {"ZARN_ENROLLMENT_TOKEN", std::nullopt},
         {"TEMP", std::nullopt}},
        -1, err);
    ::close(err);
    return child;
  }
  std::string runtime_log() { return test::read_text(home_.path() / "zarn_host_agent_runtime.log"); }
  // Rereads the whole runtime log on each poll until the line appears or the limit passes.
  bool log_shows(const std::string& line, std::chrono::milliseconds limit) {
    return test::wait_until([&] { return runtime_log().find(line) != std::string::npos; }, limit);
  }

  std::string raw_exchange(const std::string& bytes) { return test::raw_exchange(port_, bytes); }

  test::TempDir home_{"agent-process"};
  std::uint16_t port_ = 0;
  fs::path stderr_path_;
};

TEST_F(AgentProcess, ServiceModeServesTheControlChannelUntilStopped) {
  test::write_enrolled_config(home_.path() / "zarn_agent_config.json");
  auto service = start({"--service"});
  // Waits up to ten seconds for the service's control listener to answer; on failure the child's
  // stderr explains why it didn't start.
  ASSERT_TRUE(test::wait_until([] { return is_runtime_answer(query_service_state()); }, 10s))
      << test::read_text(stderr_path_);

  // A raw query-state line is answered with a state object that begins with paused false.
  EXPECT_EQ(raw_exchange("{\"type\":\"query-state\"}\n").rfind("{\"type\":\"state\",\"paused\":false,", 0), 0U);
  // The in-process agent task reports through the shared snapshot.
  EXPECT_TRUE(test::wait_until(
      [] {
        auto answer = query_service_state();
        return answer && std::get<StateResponse>(*answer).snapshot.running;
      },
      10s));
  ASSERT_TRUE(request_service_pause(true));
  // After pausing, a worker-sync sent with nonce 0 gets paused true and still nonce 0, since only
  // reconnect requests move the nonce.
  EXPECT_EQ(raw_exchange("{\"type\":\"worker-sync\",\"last_reconnect_nonce\":0}\n"),
            "{\"type\":\"worker-control\",\"paused\":true,\"reconnect_nonce\":0}\n");
  // A request right behind another is answered and folded into it.
  EXPECT_EQ(raw_exchange("{\"type\":\"request-reconnect\"}\n"), "{\"type\":\"ack\"}\n");
  EXPECT_EQ(raw_exchange("{\"type\":\"request-reconnect\"}\n"), "{\"type\":\"ack\"}\n");
  // Two reconnect requests were acknowledged, yet a sync from nonce 0 reads 1, not 2: the second
  // request was folded into the first.
  auto control = sync_managed_worker_control(0);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->reconnect_nonce, 1U);

  // A default snapshot is reported as the worker's state; the query after it shows the service's
  // pause was kept rather than overwritten by the report.
  service::ServiceRuntimeSnapshot reported;
  ASSERT_TRUE(report_managed_worker_runtime_state(reported));
  auto state = query_service_state();
  ASSERT_TRUE(state);
  EXPECT_TRUE(std::get<StateResponse>(*state).snapshot.paused);
  // A line that is not a valid request gets no bytes back.
  EXPECT_EQ(raw_exchange("garbage\n"), "");

  const std::string log = runtime_log();
  // Both lines show the service dispatcher started and ran its worker in-process.
  EXPECT_NE(log.find("Linux system service dispatcher starting for ZarnSupportHostAgent (pid="), std::string::npos);
  EXPECT_NE(log.find("Managed worker starting unattended runtime"), std::string::npos);

  // Stop must end the process within fifteen seconds with exit status 0.
  ASSERT_TRUE(send_service_control_command(StopCommand{}));
  auto status = service.wait_for_exit(15s);
  ASSERT_TRUE(status.has_value()) << "the service did not stop";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  // Once the process is gone, the query must fail with the connect error, and fail quickly, within
  // sanitizer_bound of one second.
  const auto started = std::chrono::steady_clock::now();
  auto gone = query_service_state();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Failed to connect to the running host-agent service runtime");
  EXPECT_LT(std::chrono::steady_clock::now() - started, zarn::test::sanitizer_bound(1s));
}

TEST_F(AgentProcess, TheControlListenerSurvivesAConnectAndCloseLoop) {
  test::write_enrolled_config(home_.path() / "zarn_agent_config.json");
  auto service = start({"--service"});
  ASSERT_TRUE(test::wait_until([] { return is_runtime_answer(query_service_state()); }, 10s))
      << test::read_text(stderr_path_);
  // The first 1,000 cycles are a warm-up; memory and descriptor baselines are taken after them and
  // the remaining cycles are compared against those.
  const long cycles = zarn::test::listener_churn_cycles();

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(zarn::test::churn_connections(port_, 1000));
  ASSERT_TRUE(query_service_state());  // answered in turn: the churn before it is served
  // The media warm-up adds about 6 MiB in the first seconds after start, whatever the traffic.
  const long rss = zarn::test::settled_resident_kib(service.pid());
  // Descriptor baseline taken after the warm-up, when any descriptors the agent keeps open are
  // already counted.
  const long fds = zarn::test::descriptor_count(service.pid());
  ASSERT_TRUE(zarn::test::churn_connections(port_, cycles - 1000));
  ASSERT_TRUE(query_service_state());
  const auto took = std::chrono::steady_clock::now() - started;
  const long rss_after = zarn::test::resident_kib(service.pid());
  EXPECT_LT(took, 2min);
  // After all cycles the resident size may exceed the warm-up baseline by at most
  // churn_rss_allowance_kib.
  EXPECT_LE(rss_after, rss + zarn::test::churn_rss_allowance_kib()) << "KiB after 1,000 cycles: " << rss;
  // The agent task's own connection attempts come and go: give them a moment to match.
  EXPECT_TRUE(test::wait_until([&] { return zarn::test::descriptor_count(service.pid()) <= fds; }, 2s))
      << zarn::test::descriptor_count(service.pid()) << " descriptors, " << fds << " after 1,000 cycles";
  // RecordProperty stores the cycle count, duration and memory figures in the test's report
  // output.
  RecordProperty("cycles", std::to_string(cycles));
  RecordProperty("ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("rss_kib", std::to_string(rss) + " -> " + std::to_string(rss_after));

  // The stop is timed on its own, separately from the churn, and must finish within
  // sanitizer_bound of one second.
  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_service_control_command(StopCommand{}));
  auto status = service.wait_for_exit(10s);
  ASSERT_TRUE(status.has_value()) << "the service did not stop";
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, zarn::test::sanitizer_bound(1s));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Right after a heartbeat the connection has nothing to wait for until the next one, 15 s away:
// the stop must not wait for it.
TEST_F(AgentProcess, ServiceModeStopsWithinASecondRightAfterAHeartbeat) {
  // A local control plane with one registration; the config below copies its URL, device id and
  // API key so the agent can connect and send heartbeats.
  zarn::test::DevControlPlane plane;
  auto registration = plane.create_registration("Tenant");
  Json config = {{"installation_id", "inst_1"},
                 {"host_instance_id", "host_1"},
                 {"server_url", plane.base_url()},
                 {"device_name", "test-host"},
                 {"device_id", registration.device_id},
                 {"api_key", registration.api_key},
                 {"registrations",
                  Json::array({{{"registration_id", registration.registration_id},
                                {"tenant_id", registration.tenant_id},
                                {"tenant_name", registration.tenant_name},
                                {"customer_org_id", ""},
                                {"customer_org_name", ""},
                                {"device_id", registration.device_id},
                                {"api_key", registration.api_key},
                                {"state", "active"},
                                {"device_label", "test-host"}}})}};
  test::write_text(home_.path() / "zarn_agent_config.json", config.dump());
  auto service = start({"--service"});

  // The first heartbeat's answer lands in the snapshot one ping period after connecting.
  auto heartbeat_seen = [] {
    auto answer = query_service_state();
    return answer && std::holds_alternative<StateResponse>(*answer) &&
           std::get<StateResponse>(*answer).snapshot.last_heartbeat_unix_ms.has_value();
  };
  // Forty seconds leaves room for connecting and the first ping period; the log and stderr show
  // why no heartbeat arrived.
  ASSERT_TRUE(test::wait_until(heartbeat_seen, 40s)) << test::read_text(stderr_path_) << runtime_log();

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_service_control_command(StopCommand{}));
  auto status = service.wait_for_exit(15s);
  // Measured from sending stop to seeing the exit, so it includes wait_for_exit's own delay in
  // noticing the exit.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  ASSERT_TRUE(status.has_value()) << "the service did not stop";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::printf("stop to exit: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, zarn::test::sanitizer_bound(1s));
}

TEST_F(AgentProcess, ServiceModeWithoutEnrollmentReportsAndEnds) {
  // No config is written, so the agent has no enrollment; it must still exit with status 0 and
  // explain on stderr.
  auto service = start({"--service"});
  auto status = service.wait_for_exit(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_NE(test::read_text(stderr_path_).find("\nFailed to start Linux service mode: Managed host-agent worker is not "
                                                "enrolled. Stage an enrollment payload before launching the worker.\n"),
            std::string::npos)
      << test::read_text(stderr_path_);
  EXPECT_NE(runtime_log().find("Managed worker has no config or staged enrollment payload; aborting startup"),
            std::string::npos);
}

// A service hosted by the test; the worker process pulls its orders from it.
class ManagedWorkerProcess : public AgentProcess {
 protected:
  // Binds the real control listener on port_, the same port the child receives, and must run
  // before the worker starts so its first sync finds it.
  void start_service() {
    ServiceControlListenerOptions options;
    options.port = port_;
    auto listener = bind_service_control_listener(io_.get_executor(), state_, options);
    ASSERT_TRUE(listener);
    // The test's own root: io_.stop() ends it.
    asio::co_spawn(io_, std::move(*listener), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The io_context stops first so run() returns and the thread can be joined; then the base class
  // unsets the port variable.
  void TearDown() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    AgentProcess::TearDown();
  }

  // Each part is shared, so the listener's coroutines and the test see the same values; the false
  // flag and zero counter are why the worker's first sync logs paused=false reconnect_nonce=0.
  ServiceControlState state_{service::make_shared_snapshot(), std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<std::atomic<std::uint64_t>>(0),
                             std::make_shared<WakeFlag>(), nullptr};
  asio::io_context io_;
  std::thread thread_;
};

TEST_F(ManagedWorkerProcess, FollowsPauseAndReconnectOrdersAndPushesItsState) {
  test::write_enrolled_config(home_.path() / "zarn_agent_config.json");
  start_service();
  auto worker = start({"--managed-worker"});
  ASSERT_TRUE(log_shows("Managed worker sync: paused=false reconnect_nonce=0", 10s)) << runtime_log();

  // The pause goes to the test's own listener, and the worker must show it in its next sync within
  // one second.
  ASSERT_TRUE(request_service_pause(true));
  EXPECT_TRUE(log_shows("Managed worker sync: paused=true reconnect_nonce=0", 1s)) << runtime_log();

  // Two requests between polls: the second is folded into the first, one reconnect.
  ASSERT_TRUE(send_service_control_command(RequestReconnectCommand{}));
  ASSERT_TRUE(send_service_control_command(RequestReconnectCommand{}));
  EXPECT_TRUE(log_shows("Managed worker noticed reconnect request nonce=1", 2s)) << runtime_log();
  // No second nonce was ever handed out, so "nonce=2" never appears in the log.
  EXPECT_EQ(runtime_log().find("nonce=2"), std::string::npos);
  EXPECT_TRUE(log_shows("Reconnect requested", 10s)) << runtime_log();

  // Its events arrive as reported state; the service's pause survives the reports.
  EXPECT_TRUE(test::wait_until([&] { return state_.snapshot->copy().running; }, 10s));
  EXPECT_TRUE(state_.snapshot->copy().paused);
  EXPECT_EQ(test::count_occurrences(runtime_log(), "Managed worker noticed reconnect request"), 1U);
}

TEST_F(ManagedWorkerProcess, KeepsRunningWhileTheServiceIsDown) {
  test::write_enrolled_config(home_.path() / "zarn_agent_config.json");
  // No service is started, so nothing listens on port_; the worker logs that it could not reach
  // the channel and must still start its runtime.
  auto worker = start({"--managed-worker"});
  ASSERT_TRUE(log_shows("Managed worker could not reach service control channel: Failed to connect to the running "
                        "host-agent service runtime",
                        10s))
      << runtime_log();
  ASSERT_TRUE(log_shows("Managed worker starting unattended runtime", 10s));
  // How often the failure is logged is WorkerSyncPolicy's business (worker_sync_test).
  EXPECT_TRUE(worker.running());
}

TEST_F(ManagedWorkerProcess, FailsWhenNotEnrolled) {
  auto worker = start({"--managed-worker"});
  auto status = worker.wait_for_exit(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // At the start of a line: other log lines may or may not come first.
  const std::string printed = "\n" + test::read_text(stderr_path_);
  EXPECT_NE(printed.find("\nFailed to run managed host-agent worker: Managed host-agent worker is not enrolled."),
            std::string::npos)
      << printed;
  EXPECT_NE(runtime_log().find("aborting startup"), std::string::npos);
}

}  // namespace
}  // namespace zarn::service
