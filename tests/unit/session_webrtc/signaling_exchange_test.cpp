// The signaling exchange's endings and failures on a real (unconnected) webrtcbin peer.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/webrtc/signaling_exchange.hpp"
#include "unit/session_webrtc/technician_peer.hpp"

namespace zarn::session::webrtc {
namespace {

namespace asio = boost::asio;
using ::testing::Contains;

// Counts whole-line matches. The tests use it where a message repeats, since Contains only proves
// that a line appeared at least once.
std::size_t count_of(const std::vector<std::string>& lines, std::string_view line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Drives run_signaling_exchange on one io_context. Messages are queued into a bounded channel
// before the run, the log lines and outbound texts are captured in vectors, and run() returns the
// exchange's final Status.
class SignalingExchangeTest : public ::testing::Test {
 protected:
  using Inbound = asio::experimental::concurrent_channel<void(boost::system::error_code, SessionMessage)>;

  void SetUp() override {
    // The peer gets no ICE servers and an empty observer. The tests only look at how the exchange
    // reacts to the queued messages.
    auto peer = WebRtcPeer::create(PeerIceServers{}, PeerObserver{});
    ASSERT_TRUE(peer.ok()) << peer.error().render();
    peer_ = *peer;
  }
  void TearDown() override { peer_->close(); }

  void queue(std::string type, Json payload) {
    // try_send never waits: it returns false once all 512 slots are taken or the channel is
    // closed, so over-queueing fails the test here instead of hanging.
    ASSERT_TRUE(inbound_.try_send(boost::system::error_code{}, SessionMessage{std::move(type), std::move(payload)}));
  }

  Status run() {
    auto log = std::make_shared<const std::function<void(std::string_view)>>(
        [this](std::string_view line) { lines_.emplace_back(line); });
    // A channel error, such as the one after inbound_.close(), becomes std::nullopt. The
    // closed-inbound test expects that to end the run well.
    InboundSessionMessages receive = [this]() -> asio::awaitable<std::optional<SessionMessage>> {
      auto [ec, message] = co_await inbound_.async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return std::nullopt;
      co_return message;
    };
    // Every outbound text is recorded and reported as sent. The first test checks that sent_ stays
    // empty.
    OutboundSessionTexts send = [this](std::string text) -> asio::awaitable<bool> {
      sent_.push_back(std::move(text));
      co_return true;
    };
    // io_.run() drives the spawned exchange on this thread until nothing is left to run, so by
    // done.get() the future holds either the Status or the exception.
    auto done = asio::co_spawn(io_, run_signaling_exchange(peer_, "sess_1", log, send, receive, terminated_),
                               asio::use_future);
    io_.run();
    return done.get();
  }

  asio::io_context io_;
  // The 512 slots let a test queue everything before run(); the largest test queues 302 messages.
  Inbound inbound_{io_.get_executor(), 512};
  // Shared with the exchange. Calling notify() before run() makes the run end as if the peer were
  // lost.
  std::shared_ptr<PeerTerminated> terminated_ = new_peer_terminated(io_.get_executor());
  std::shared_ptr<WebRtcPeer> peer_;
  std::vector<std::string> lines_;
  std::vector<std::string> sent_;
};

// Of the six messages, only the joined confirmation, the one complete candidate and the end
// produce log lines. The answer without an offer, the empty candidate and the candidate with only
// sdpMid pass silently, and nothing is sent.
TEST_F(SignalingExchangeTest, EndsWellOnSessionEndedAndIgnoresWhatItDoesNotHandle) {
  queue("session.joined", nullptr);
  queue("session.answer", Json::object());
  queue("session.ice-candidate", Json{{"candidate", ""}});
  queue("session.ice-candidate", Json{{"sdpMid", "0"}});
  queue("session.ice-candidate", Json{{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"sdpMLineIndex", 0}});
  queue("session.ended", Json{{"reason", "whatever"}});
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(lines_, (std::vector<std::string>{"Starting channel-based signaling exchange",
                                              "Session.joined confirmed by signaling server",
                                              "Buffered remote ICE candidate until SDP offer is applied",
                                              "Session ended by remote peer"}));
  EXPECT_TRUE(sent_.empty());
}

// The cases share one fixture. Each run ends at its failing offer, so each case consumes only its
// own message.
TEST_F(SignalingExchangeTest, OfferFailuresEndTheRunWithTheirMessage) {
  struct Case {
    Json payload;
    const char* error;
  };
  // A null payload and a numeric sdp both count as missing; only a string reaches the parser.
  const Case cases[] = {
      {nullptr, "Missing SDP in offer"},
      {Json{{"sdp", 5}}, "Missing SDP in offer"},
      {Json{{"sdp", "this is not sdp"}}, "Failed to parse SDP offer"},
  };
  for (const auto& c : cases) {
    // The previous run() left the io_context stopped, and without restart() the next run() would
    // return at once.
    io_.restart();
    queue("session.offer", c.payload);
    auto status = run();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.error) << to_compact_json(c.payload);
  }
}

TEST_F(SignalingExchangeTest, PeerLossAndAClosedInboundEndTheRunWell) {
  // The termination is signalled before the run starts, so the exchange ends without reading any
  // message.
  terminated_->notify();
  ASSERT_TRUE(run().ok());
  EXPECT_THAT(lines_, Contains("Peer terminated; ending signaling exchange"));
}

TEST_F(SignalingExchangeTest, ClosedInboundEndsTheRunWell) {
  inbound_.close();
  ASSERT_TRUE(run().ok());
  EXPECT_THAT(lines_, Contains("Signaling inbound channel closed"));
}

TEST_F(SignalingExchangeTest, CandidatesBeforeTheOfferKeepOnlyTheNewest256) {
  // The 44 oldest name a media line the offer lacks: had they been kept, the flush would
  // report them as errors.
  for (int i = 0; i < 300; ++i) {
    // Port 40000 + i makes each of the 300 candidates distinct.
    queue("session.ice-candidate", Json{{"candidate", "candidate:1 1 udp 2122260223 192.0.2.7 " +
                                                          std::to_string(40000 + i) + " typ host"},
                                        {"sdpMLineIndex", i < 44 ? 9 : 0}});
  }
  test::TechnicianPeer technician(1);
  queue("session.offer", Json{{"sdp", technician.create_offer()}, {"type", "offer"}});
  queue("session.ended", nullptr);
  ASSERT_TRUE(run().ok());
  // All 300 are logged as buffered, including the 44 that are dropped later: 300 − 256 = 44.
  EXPECT_EQ(count_of(lines_, "Buffered remote ICE candidate until SDP offer is applied"), 300u);
  EXPECT_EQ(count_of(lines_, "Dropped the oldest buffered remote ICE candidate (at most 256 are kept)"), 44u);
  EXPECT_THAT(lines_, Contains("Flushing 256 buffered remote ICE candidate(s)"));
  EXPECT_EQ(count_of(lines_, "Added buffered remote ICE candidate"), 256u);
  EXPECT_THAT(lines_, Contains("Sent SDP answer to technician"));
}

}  // namespace
}  // namespace zarn::session::webrtc
