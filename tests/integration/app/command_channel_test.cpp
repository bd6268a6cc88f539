// The first instance's local command channel, through a real application object: commands
// become window focus or an add-access check; malformed, oversized, silent and foreign
// connections are dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "app/launch_forwarding.hpp"
#include "common/log.hpp"
#include "integration/app/app_test_support.hpp"
#include "support/foreign_listener.hpp"
#include "support/temp_env.hpp"

namespace zarn::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::has_log;

class CommandChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("ZARN_ENROLLMENT_TOKEN");
    env_.set("ZARN_SERVICE_CONTROL_PORT", std::to_string(service::test::free_port()));
    environment_.lifecycle.layout.unit_file = env_.root() / "no-unit";
    environment_.listener.port = 0;
    environment_.listener.read_timeout = 300ms;
    runtime_ = test::make_runtime();
    ASSERT_TRUE(runtime_);
    app_ = std::make_unique<HostAgentApp>(agent::Args{}, runtime_, environment_);
    ASSERT_TRUE(app_->command_port());
    port_ = *app_->command_port();
    // The start-up and its events (the update check's answer) go first.
    ASSERT_TRUE(test::settle(*app_, window_));
  }

  // Sends raw bytes and returns what the channel answers before it closes (always nothing).
  std::string exchange(const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(bytes), ec);
    std::string answer;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  }

  bool frames_until(const std::function<bool()>& done) { return test::frames_until(*app_, window_, done, 10s); }

  agent::test::TempEnv env_;
  AppEnvironment environment_;
  std::shared_ptr<AsyncRuntime> runtime_;
  std::unique_ptr<HostAgentApp> app_;
  test::RecordingWindow window_;
  std::uint16_t port_ = 0;
};

TEST_F(CommandChannel, ActivateFocusesTheWindow) {
  ASSERT_TRUE(send_local_command(ActivateCommand{}, port_, 250ms));
  ASSERT_TRUE(frames_until([&] { return window_.focuses == 1; }));
  EXPECT_TRUE(has_log(app_->state(), "Ignored duplicate launcher invocation because this host agent is already open"));
}

TEST_F(CommandChannel, EnrollStartsAnAddAccessCheck) {
  // White space around the line is fine; the unreachable server makes the preview fail.
  EXPECT_EQ(exchange("  {\"type\":\"enroll\",\"server_url\":\"http://127.0.0.1:9\",\"token\":\"tok\"} \r\n"), "");
  ASSERT_TRUE(frames_until([&] { return app_->state().last_error.has_value(); }));
  EXPECT_TRUE(has_log(app_->state(), "Received enrollment handoff from another host-agent launcher"));
  EXPECT_FALSE(app_->state().enrolling);
  EXPECT_EQ(app_->state().last_error->rfind("Could not reach the server. Check the URL and your network.", 0), 0U);
  for (const LogEntry& entry : app_->state().logs) EXPECT_EQ(entry.message.find("tok\""), std::string::npos);
}

TEST_F(CommandChannel, DropsWhatItCannotUse) {
  const std::size_t before = app_->state().logs_pushed;
  // Malformed, incomplete and unknown commands, a line too long, and a silent client: each
  // connection is closed without an answer.
  EXPECT_EQ(exchange("{\"type\":\"enroll\",\"server_url\":\"u\"}\n"), "");
  EXPECT_EQ(exchange("{\"type\":\"shutdown\"}\n"), "");
  EXPECT_EQ(exchange("garbage\n"), "");
  EXPECT_EQ(exchange(std::string(9000, ' ') + "{\"type\":\"activate\"}\n"), "");
  EXPECT_EQ(exchange(""), "");
  // Only the first line of a connection counts.
  EXPECT_EQ(exchange("{\"type\":\"activate\"}\n{\"type\":\"enroll\",\"server_url\":\"u\",\"token\":\"t\"}\n"), "");
  ASSERT_TRUE(frames_until([&] { return window_.focuses == 1; }));
  app_->update(window_, false);
  EXPECT_EQ(app_->state().logs_pushed - before, 1U);
  EXPECT_FALSE(app_->state().enrolling);
}

// Collects what the application's logger writes while it exists.
class CapturedAppLog {
 public:
  CapturedAppLog() { log::get(log::kApp)->sinks().push_back(sink_); }
  ~CapturedAppLog() { log::get(log::kApp)->sinks().pop_back(); }
  CapturedAppLog(const CapturedAppLog&) = delete;
  CapturedAppLog& operator=(const CapturedAppLog&) = delete;
  std::string text() {
    sink_->flush();
    return stream_.str();
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
};

TEST_F(CommandChannel, RefusesOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another local user";
  CapturedAppLog captured;
  // Another user's launcher: a child that gives up root before it connects. Only system calls
  // after the fork; the line is prepared before it.
  const std::string line = serialize_local_command(ActivateCommand{}) + "\n";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
    char byte = 0;
    (void)::read(fd, &byte, 1);  // until the channel closes
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(captured.text().find("Refused local host-agent command from uid 65534"), std::string::npos)
      << captured.text();
  app_->update(window_, false);
  EXPECT_EQ(window_.focuses, 0);
  EXPECT_FALSE(has_log(app_->state(), "Ignored duplicate launcher invocation because this host agent is already open"));
}

TEST_F(CommandChannel, ASecondInstanceFindsThePortTaken) {
  AppEnvironment second = environment_;
  second.listener.port = port_;
  HostAgentApp other(agent::Args{}, runtime_, second);
  EXPECT_FALSE(other.command_port());
}

TEST(CommandListenerOwnership, DestroyingTheListenerEndsTheConnectionsItServes) {
  auto runtime = test::make_runtime();
  ASSERT_TRUE(runtime);
  auto woke = std::make_shared<std::promise<void>>();
  auto woken = woke->get_future();
  auto events = std::make_shared<agent::AppEventChannel>(agent::AppEventChannel::kDefaultCapacity,
                                                         [woke, once = std::make_shared<std::once_flag>()] {
                                                           std::call_once(*once, [&] { woke->set_value(); });
                                                         });
  LocalCommandListenerOptions options;
  options.port = 0;
  options.read_timeout = std::chrono::hours(1);
  auto listener = LocalCommandListener::start(runtime->executor(), events, options);
  ASSERT_TRUE(listener);
  const int silent = service::test::connect_silently(listener->port());
  ASSERT_GE(silent, 0);
  // Connections are accepted in order: once the second one's command arrived, the silent one is
  // being served, waiting for its line.
  ASSERT_TRUE(send_local_command(ActivateCommand{}, listener->port(), 2s));
  ASSERT_EQ(woken.wait_for(10s), std::future_status::ready);

  listener.reset();
  EXPECT_TRUE(service::test::closed_by_peer(silent));
  ::close(silent);
}

TEST(LaunchForwardingTrust, SendsNothingToAListenerOfAnotherAccount) {
  if (::geteuid() != 0) {
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") FAIL() << "needs root";
    GTEST_SKIP() << "needs root to act as another local user";
  }
  CapturedAppLog captured;
  zarn::test::ForeignListener squatter;
  ASSERT_NE(squatter.port(), 0);
  // The launch must open its own window instead of handing its token to the squatter.
  EXPECT_FALSE(send_local_command(EnrollCommand{"https://cp.example", "secret-token"}, squatter.port(), 250ms));
  EXPECT_FALSE(send_local_command(ActivateCommand{}, squatter.port(), 250ms));
  EXPECT_EQ(squatter.stop_and_count(), 0);
  const std::string logged = captured.text();
  EXPECT_NE(logged.find("the port is held by uid 65534"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace zarn::app
