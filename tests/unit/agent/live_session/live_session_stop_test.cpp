// A LiveSession in process: a scripted capture backend, the in-process technician peer connected
// through the session's own signaling, and its stop() in the order teardown promises.
#include <chrono>
#include <condition_variable>
#include <future>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/live_session/live_session.hpp"
#include "common/signaling_message.hpp"
#include "session/webrtc/ice_candidate.hpp"
#include "support/log_capture.hpp"
#include "unit/session_media/media_fakes.hpp"
#include "unit/session_webrtc/technician_peer.hpp"

namespace zarn::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// What happened, in the order it happened, from whichever thread saw it.
class Trace {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    times_.push_back(std::chrono::steady_clock::now());
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<std::chrono::steady_clock::time_point> time_of(const std::string& event) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event) return times_[i];
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// Runs `f` when destroyed: the capture backend's script holds one, so the backend's end (on its
// capture thread, when the loop returns) is seen.
class OnDestroy {
 public:
  explicit OnDestroy(std::function<void()> f) : f_(std::move(f)) {}
  OnDestroy(const OnDestroy&) = delete;
  OnDestroy& operator=(const OnDestroy&) = delete;
  ~OnDestroy() { f_(); }

 private:
  std::function<void()> f_;
};

// The session's runtime: one thread, so the session's strand and the outbound reader take turns
// in the order their work was queued; stopped and joined however the test ends.
class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Runtime() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The agent's messages to the control plane, handed to the test thread.
class Outbox {
 public:
  void push(SignalingMessage message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    changed_.notify_all();
  }
  std::optional<SignalingMessage> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !messages_.empty(); })) return std::nullopt;
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SignalingMessage> messages_;
};

asio::awaitable<void> read_outbound(std::shared_ptr<OutboundQueue> outbound, Trace* trace, Outbox* outbox) {
  for (;;) {
    auto [ec, text] = co_await outbound->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto message = parse_signaling_message(text);
    if (!message) continue;
    if (message->type == "session.ended") {
      trace->add("session.ended " + message->payload.value("reason", ""));
    }
    outbox->push(std::move(*message));
  }
}

// Index of the first line that contains `text`; none when no line does.
std::optional<std::size_t> line_with(const std::vector<std::string>& lines, std::string_view text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return std::nullopt;
}

TEST(LiveSessionStop, EndsWithTheTechnicianToldFirstAndEveryPartReleased) {
  // The session's timeline, to see that capture and encoder start only once the answer is out.
  test::LogCapture timeline_lines(log::kTransport);
  const auto level = log::get(log::kTransport)->level();
  log::get(log::kTransport)->set_level(spdlog::level::debug);
  Trace trace;
  Outbox outbox;
  asio::thread_pool blocking(2);
  Runtime runtime;
  asio::io_context& io = runtime.io();

  auto outbound = std::make_shared<OutboundQueue>(io.get_executor(), 64);
  auto inbound = std::make_shared<SessionInbound>(io.get_executor(), 64);
  asio::co_spawn(io, read_outbound(outbound, &trace, &outbox), asio::detached);

  LiveSessionParts parts;
  parts.session_id = "sess_stop";
  parts.sink = std::make_shared<const std::function<void(std::string_view)>>([&trace](std::string_view line) {
    if (line == "Peer connection state: Connected") trace.add("peer connected");
    if (line == "Peer connection state: Closed") trace.add("peer closed");
  });
  parts.timeline = std::make_shared<SessionTimeline>();
  parts.outbound = outbound;
  parts.blocking = blocking.get_executor();
  parts.capture.displays = {capture::DisplayInfo{"Display 1", 0, 64, 48, 0, 0, true}};
  auto ended = std::make_shared<OnDestroy>([&trace] { trace.add("capture worker ended"); });
  auto script = [ended](std::uint64_t call) -> Result<capture::CapturedFrame> {
    return test::desktop_frame(64, 48, static_cast<std::uint32_t>(call % 8));
  };
  ended.reset();
  parts.capture.backends.emplace_back(
      0, std::make_unique<test::ScriptedBackend>(capture::ScreenSize{64, 48}, std::move(script), nullptr));
  parts.bounds = session::webrtc::VirtualDesktopBounds{0, 0, 64, 48};

  // The whole session on its strand, as the agent runs it: start, exchange until the technician
  // ends it, stop.
  auto strand = asio::make_strand(io);
  auto run = [&]() -> asio::awaitable<Status> {
    auto starting = LiveSession::start(std::move(parts));
    auto started = co_await std::move(starting);
    if (!started) co_return std::move(started).error();
    auto exchanging = (*started)->exchange(inbound);
    Status exchanged = co_await std::move(exchanging);
    trace.add("exchange ended");
    auto stopping = (*started)->stop();
    co_await std::move(stopping);
    trace.add("stop returned");
    co_return exchanged;
  };
  auto session = asio::co_spawn(strand, run, asio::use_future);

  auto deliver = [&](std::string type, Json payload) {
    ReceivedSessionMessage message{SignalingMessage{std::move(type), "sess_stop", "technician", std::nullopt,
                                                    std::move(payload)},
                                   std::chrono::steady_clock::now()};
    ASSERT_TRUE(inbound->try_send(boost::system::error_code{}, std::move(message)));
  };

  {
    test::TechnicianPeer technician(1, {"input", "pointer", "clipboard"});
    deliver("session.offer", Json{{"sdp", technician.create_offer()}, {"type", "offer"}});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !technician.channels_open_at()) {
      for (const auto& candidate : technician.take_local_candidates()) {
        deliver("session.ice-candidate", session::webrtc::ice_candidate_to_payload(candidate));
      }
      auto message = outbox.pop(20ms);
      if (!message) continue;
      if (message->type == "session.answer") technician.set_answer(message->payload.at("sdp").get<std::string>());
      if (message->type == "session.ice-candidate") {
        if (auto candidate = session::webrtc::ice_candidate_from_payload(message->payload)) technician.add_remote_candidate(*candidate);
      }
    }
    ASSERT_TRUE(technician.channels_open_at().has_value()) << "the technician never connected";
    ASSERT_TRUE(technician.wait_for_packets(0, 5)) << "no video reached the technician";

    deliver("session.ended", Json{{"reason", "technician-ended"}});
    ASSERT_EQ(session.wait_for(20s), std::future_status::ready) << "the session never stopped";
    EXPECT_TRUE(session.get().ok());
  }

  log::get(log::kTransport)->set_level(level);
  const auto lines = timeline_lines.lines();
  const auto answered = line_with(lines, "Session timeline: answer sent");
  const auto captured = line_with(lines, "Session timeline: first capture");
  const auto encoder = line_with(lines, "Session timeline: encoder initialised");
  ASSERT_TRUE(answered && captured && encoder) << ::testing::PrintToString(lines);
  EXPECT_LT(*answered, *captured);
  EXPECT_LT(*answered, *encoder);

  // The technician hears of the end before anything is released; the capture worker ends on the
  // stop signal while the peer closes; stop() returns only once both have.
  auto events = trace.events();
  ASSERT_EQ(events.size(), 6u) << ::testing::PrintToString(events);
  EXPECT_THAT(std::vector(events.begin(), events.begin() + 3),
              ElementsAre("peer connected", "exchange ended", "session.ended host-ended"));
  EXPECT_THAT(std::vector(events.begin() + 3, events.begin() + 5),
              UnorderedElementsAre("capture worker ended", "peer closed"));
  EXPECT_EQ(events.back(), "stop returned");
  // The input loop ends when the closing peer closes its queue: stop() does not wait out the
  // loop's 2 s limit after the peer has closed.
  auto closed = trace.time_of("peer closed");
  auto returned = trace.time_of("stop returned");
  ASSERT_TRUE(closed && returned);
  EXPECT_LT(*returned - *closed, 2s);
  outbound->close();
}

}  // namespace
}  // namespace zarn::agent
