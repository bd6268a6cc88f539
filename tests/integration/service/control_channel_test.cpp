// The control channel over real loopback sockets: the listener runs on its own io_context
// thread, the client calls are the ones the application and the worker use.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "integration/service/service_test_support.hpp"
#include "service/control_client.hpp"
#include "service/control_listener.hpp"
#include "support/foreign_listener.hpp"

namespace zarn::service {
namespace {

namespace asio = boost::asio;

using test::free_port;

// One control listener on a private port, served by one thread.
class ControlChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    ::setenv("ZARN_SERVICE_CONTROL_PORT", std::to_string(port_).c_str(), 1);
    ServiceControlListenerOptions options;
    options.port = port_;
    options.read_timeout = std::chrono::milliseconds(300);
    options.max_request_bytes = 64 * 1024;
    options.active_session_uid = [this]() -> std::optional<uid_t> {
      const long uid = session_uid_.load();
      if (uid < 0) return std::nullopt;
      return static_cast<uid_t>(uid);
    };
    auto listener = bind_service_control_listener(io_.get_executor(), state_, options);
    ASSERT_TRUE(listener);
    // The test's own root: io_.stop() ends it.
    asio::co_spawn(io_, std::move(*listener), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    thread_.join();
    ::unsetenv("ZARN_SERVICE_CONTROL_PORT");
  }

  std::string raw_exchange(const std::string& bytes) { return test::raw_exchange(port_, bytes); }

  ServiceControlState state_{service::make_shared_snapshot(), std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<std::atomic<std::uint64_t>>(0),
                             std::make_shared<WakeFlag>(), std::make_shared<WakeFlag>()};
  std::uint16_t port_ = 0;
  // The account of the active graphical session as the listener sees it; -1 for none.
  std::atomic<long> session_uid_{-1};
  asio::io_context io_;
  std::thread thread_;
};

TEST_F(ControlChannel, StatePauseSyncReconnectAndReport) {
  EXPECT_EQ(raw_exchange("{\"type\":\"query-state\"}\n").rfind("{\"type\":\"state\",\"paused\":false,", 0), 0U);

  auto paused = request_service_pause(true);
  ASSERT_TRUE(paused) << paused.error().render();
  EXPECT_TRUE(paused->paused);
  EXPECT_EQ(raw_exchange("{\"type\":\"worker-sync\",\"last_reconnect_nonce\":0}\n"),
            "{\"type\":\"worker-control\",\"paused\":true,\"reconnect_nonce\":0}\n");

  // Both are answered; the second, right behind the first, is folded into it.
  EXPECT_EQ(raw_exchange("{\"type\":\"request-reconnect\"}\n"), "{\"type\":\"ack\"}\n");
  EXPECT_EQ(raw_exchange("{\"type\":\"request-reconnect\"}\n"), "{\"type\":\"ack\"}\n");
  auto control = sync_managed_worker_control(0);
  ASSERT_TRUE(control) << control.error().render();
  EXPECT_EQ(control->reconnect_nonce, 1U);
  EXPECT_TRUE(control->paused);
  EXPECT_TRUE(state_.reconnect->load());

  service::ServiceRuntimeSnapshot reported;
  reported.running = true;
  reported.last_status_message = "Connected";
  ASSERT_TRUE(report_managed_worker_runtime_state(reported));
  auto queried = query_service_state();
  ASSERT_TRUE(queried);
  const auto& snapshot = std::get<StateResponse>(*queried).snapshot;
  EXPECT_TRUE(snapshot.paused);
  EXPECT_TRUE(snapshot.running);
  EXPECT_EQ(snapshot.last_status_message, "Connected");
}

TEST_F(ControlChannel, BadRequestsAreClosedWithoutAnswer) {
  for (const std::string& bytes : {std::string("garbage\n"), std::string("\n"), std::string("{\"type\":\"nope\"}\n"),
                                   std::string(70 * 1024, '{')}) {
    EXPECT_EQ(raw_exchange(bytes), "") << bytes.substr(0, 20);
  }
  // A request ended by the end of the stream instead of a line feed is still one line.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  asio::write(socket, asio::buffer(std::string("{\"type\":\"stop\"}")));
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(answer, "{\"type\":\"ack\"}\n");
  EXPECT_TRUE(state_.stop->load());
}

TEST_F(ControlChannel, ASilentClientIsDroppedAfterTheReadTimeout) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port_});
  std::string answer;
  boost::system::error_code ec;
  const auto started = std::chrono::steady_clock::now();
  asio::read(socket, asio::dynamic_buffer(answer), ec);  // returns when the server closes
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The listener keeps serving afterwards.
  EXPECT_TRUE(query_service_state());
}

TEST_F(ControlChannel, ClientErrorsCarryTheirContext) {
  // A server that closes without answering.
  asio::io_context io;
  asio::ip::tcp::acceptor mute(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  ::setenv("ZARN_SERVICE_CONTROL_PORT", std::to_string(mute.local_endpoint().port()).c_str(), 1);
  std::thread closer([&] {
    asio::ip::tcp::socket peer = mute.accept();
    std::string line;
    boost::system::error_code ec;
    asio::read_until(peer, asio::dynamic_buffer(line), '\n', ec);
  });
  auto unanswered = query_service_state();
  closer.join();
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().message(), "Unexpected host-agent service response format");

  ::setenv("ZARN_SERVICE_CONTROL_PORT", std::to_string(free_port()).c_str(), 1);
  const auto started = std::chrono::steady_clock::now();
  auto refused = query_service_state();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to connect to the running host-agent service runtime");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
}

TEST_F(ControlChannel, AListenerThatNeverAnswersEndsTheCallWithAnError) {
  // Accepts, then holds the connection open without reading or writing: a wedged runtime, or
  // another program on the port. Without a bound on the exchange the caller would wait forever.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  ::setenv("ZARN_SERVICE_CONTROL_PORT", std::to_string(silent.local_endpoint().port()).c_str(), 1);
  asio::ip::tcp::socket held(io);
  std::thread acceptor([&] { held = silent.accept(); });
  auto unanswered = query_service_state();
  acceptor.join();
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().message(), "Failed to read service control response");
  EXPECT_EQ(unanswered.error().render(),
            "Failed to read service control response: the service did not answer within 6 s");
}

// Runs `command` as uid 65534 in a forked child; the child's exit code says how it went:
// 0 answered, 1 refused (the server closed without an answer), 2 could not switch user,
// 3 answered with a state that names what the runtime serves.
int exchange_as_other_user(const ServiceControlCommand& command) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto answer = send_service_control_command(command);
    if (!answer) ::_exit(1);
    const auto* state = std::get_if<StateResponse>(&*answer);
    ::_exit(state != nullptr && state->snapshot.last_status_message ? 3 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool require_root() {
  if (::geteuid() == 0) return true;
  if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
    ADD_FAILURE() << "switching to another user needs root";
  }
  return false;
}

TEST_F(ControlChannel, OtherUsersMayQueryButNotStop) {
  if (!require_root()) GTEST_SKIP() << "switching to another user needs root";
  state_.snapshot->with_lock([](ServiceRuntimeSnapshot& s) { s.last_status_message = "Connected to cp.example"; });
  // Without an active graphical session, another account may only query, and sees nothing of
  // whom the runtime serves.
  EXPECT_EQ(exchange_as_other_user(QueryStateCommand{}), 0);
  EXPECT_EQ(exchange_as_other_user(SetPauseCommand{true}), 1);
  EXPECT_EQ(exchange_as_other_user(RequestReconnectCommand{}), 1);
  EXPECT_FALSE(state_.pause->load());
  EXPECT_EQ(state_.reconnect_counter->load(), 0U);
  // The user of the active session may do what its window does, and sees the whole state.
  session_uid_ = 65534;
  EXPECT_EQ(exchange_as_other_user(QueryStateCommand{}), 3);
  EXPECT_EQ(exchange_as_other_user(SetPauseCommand{true}), 3);
  EXPECT_TRUE(state_.pause->load());
  EXPECT_EQ(exchange_as_other_user(RequestReconnectCommand{}), 0);
  EXPECT_EQ(state_.reconnect_counter->load(), 1U);
  EXPECT_EQ(exchange_as_other_user(StopCommand{}), 1);
  EXPECT_EQ(exchange_as_other_user(ReportStateCommand{}), 1);
  EXPECT_EQ(exchange_as_other_user(WorkerSyncCommand{0}), 1);
  EXPECT_FALSE(state_.stop->load());
  // Root (this process) still may.
  EXPECT_TRUE(send_service_control_command(StopCommand{}));
  EXPECT_TRUE(state_.stop->load());
}

TEST_F(ControlChannel, ReconnectRequestsAreCoalesced) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(raw_exchange("{\"type\":\"request-reconnect\"}\n"), "{\"type\":\"ack\"}\n") << i;
  }
  EXPECT_EQ(state_.reconnect_counter->load(), 1U);
  EXPECT_TRUE(state_.reconnect->load());
}

// Whether every descriptor in `fds` was closed by the other end before `deadline`.
bool all_closed_by_peer(const std::vector<int>& fds, std::chrono::steady_clock::time_point deadline) {
  for (int fd : fds) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) break;
      if (got > 0) return false;  // an answer: the budget did not hold
    }
  }
  return true;
}

TEST_F(ControlChannel, AHostileAccountCannotCrowdOutRoot) {
  if (!require_root()) GTEST_SKIP() << "switching to another user needs root";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As uid 65534: one 2 KiB line with no line feed, then 500 idle connections. Only system
    // calls after the fork.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::vector<int> fds;
    fds.reserve(501);
    char line[2048];
    std::memset(line, 'x', sizeof line);
    for (int i = 0; i < 501; ++i) {
      const int fd = test::connect_silently(port_);
      if (fd < 0) ::_exit(3);
      if (i == 0 && ::write(fd, line, sizeof line) != static_cast<ssize_t>(sizeof line)) ::_exit(4);
      fds.push_back(fd);
    }
    (void)::write(ready[1], "r", 1);
    // The fixture drops silent clients after 300 ms: all must be gone well within 5 s.
    ::_exit(all_closed_by_peer(fds, std::chrono::steady_clock::now() + std::chrono::seconds(5)) ? 0 : 1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto started = std::chrono::steady_clock::now();
  auto answer = query_service_state();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer) << answer.error().render();
  EXPECT_LT(took, std::chrono::seconds(1));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  RecordProperty("root_query_us", std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  RecordProperty("hostile_closed_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count()));
  EXPECT_TRUE(query_service_state());
}

TEST(ControlClientTrust, SendsNothingToAListenerOfAnotherAccount) {
  if (!require_root()) GTEST_SKIP() << "switching to another user needs root";
  zarn::test::ForeignListener squatter;
  ASSERT_NE(squatter.port(), 0);
  ::setenv("ZARN_SERVICE_CONTROL_PORT", std::to_string(squatter.port()).c_str(), 1);
  auto answer = query_service_state();
  auto paused = request_service_pause(true);
  ::unsetenv("ZARN_SERVICE_CONTROL_PORT");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Failed to connect to the running host-agent service runtime");
  EXPECT_NE(answer.error().render().find("uid 65534"), std::string::npos) << answer.error().render();
  EXPECT_FALSE(paused);
  EXPECT_EQ(squatter.stop_and_count(), 0);
}

TEST(ControlListenerOwnership, CancellingTheLoopEndsTheConnectionsItServes) {
  ServiceControlState state{service::make_shared_snapshot(), std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<WakeFlag>(),
                            std::make_shared<WakeFlag>()};
  ServiceControlListenerOptions options;
  options.port = free_port();
  options.read_timeout = std::chrono::hours(1);
  asio::io_context io;
  auto listener = bind_service_control_listener(io.get_executor(), state, options);
  ASSERT_TRUE(listener);
  asio::cancellation_signal stop;
  std::promise<void> ended;
  auto loop_ended = ended.get_future();
  asio::co_spawn(io, std::move(*listener),
                 asio::bind_cancellation_slot(stop.slot(), [&ended](const std::exception_ptr&) { ended.set_value(); }));
  std::thread runner([&io] { io.run(); });

  const int silent = test::connect_silently(options.port);
  EXPECT_GE(silent, 0);
  // Connections are accepted in order: once the second one is answered, the silent one is being
  // served, waiting for its line.
  EXPECT_NE(test::raw_exchange(options.port, "{\"type\":\"query-state\"}\n"), "");
  asio::post(io, [&stop] { stop.emit(asio::cancellation_type::terminal); });
  EXPECT_EQ(loop_ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  if (silent >= 0) {
    EXPECT_TRUE(test::closed_by_peer(silent));
    ::close(silent);
  }
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace zarn::service
