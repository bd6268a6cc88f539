// The peer connection against a second webrtcbin in this process playing the technician:
// which tracks carry video, how much a track may queue, which remote candidates are taken.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "encoder/h264_encoder.hpp"
#include "session/webrtc/h264_track.hpp"
#include "session/webrtc/negotiation_warmup.hpp"
#include "session/webrtc/sdp_rewrite.hpp"
#include "session/webrtc/webrtc_peer.hpp"
#include "unit/session_webrtc/technician_peer.hpp"

namespace zarn::session::webrtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Applies the offer and sets our answer, which goes to `answer`.
asio::awaitable<Status> answer_offer(std::shared_ptr<WebRtcPeer> peer, std::string offer, std::string& answer) {
  auto parsed = WebRtcPeer::parse_sdp(offer);
  if (!parsed) co_return std::move(parsed).error();
  auto applying = peer->set_remote_offer(std::move(*parsed), offer);
  if (auto applied = co_await std::move(applying); !applied) co_return applied;
  auto created = co_await peer->create_answer();
  if (!created) co_return std::move(created).error();
  answer = *created;
  auto setting = peer->set_local_answer(*created);
  co_return co_await std::move(setting);
}

// One encoded access unit (an IDR of a small grey picture).
std::vector<std::uint8_t> encoded_picture() {
  constexpr std::uint32_t kSide = 64;
  auto encoder = encoder::H264Encoder::create(kSide, kSide);
  if (!encoder) return {};
  std::vector<std::uint8_t> pixels(kSide * kSide * 4, 128);
  auto encoded = encoder->encode(encoder::BgraFrameView{pixels, kSide, kSide, kSide * 4});
  if (!encoded) return {};
  return {encoded->begin(), encoded->end()};
}

class WebRtcPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerObserver observer;
    observer.peer_connection_state = [this](PeerState state) { record(std::string(to_string(state))); };
    observer.pipeline_error = [this](std::string_view line) { record("error: " + std::string(line)); };
    auto peer = WebRtcPeer::create(PeerIceServers{}, std::move(observer));
    ASSERT_TRUE(peer.ok()) << peer.error().render();
    peer_ = *peer;
  }
  void TearDown() override { peer_->close(); }

  Result<std::string> answer(const std::string& offer) {
    std::string answer;
    auto done = asio::co_spawn(io_, answer_offer(peer_, offer, answer), asio::use_future);
    io_.restart();
    io_.run();
    if (auto status = done.get(); !status) return std::move(status).error();
    return answer;
  }

  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    state_changed_.notify_all();
  }

  // Whether the peer reported `state`; the deadline only bounds a failing run.
  bool wait_for_state(const std::string& state) {
    std::unique_lock lock(mutex_);
    return state_changed_.wait_for(lock, 20s, [&] {
      return std::find(events_.begin(), events_.end(), state) != events_.end();
    });
  }

  // Outlives the peer: webrtcbin may release a reply channel bound to it only when it closes.
  asio::io_context io_;
  std::shared_ptr<WebRtcPeer> peer_;
  std::mutex mutex_;
  std::condition_variable state_changed_;
  std::vector<std::string> events_;  // states, and pipeline errors as "error: <line>"
};

TEST_F(WebRtcPeerTest, OnlyNegotiatedTracksCarryVideoAndNoTrackQueuesWithoutBound) {
  // Three displays, but the technician offers one video section.
  std::vector<std::shared_ptr<H264Track>> tracks;
  for (std::uint32_t display = 0; display < 3; ++display) {
    auto track = peer_->add_h264_track(display);
    ASSERT_TRUE(track.ok()) << track.error().render();
    tracks.push_back(*track);
  }
  test::TechnicianPeer technician(1);
  technician.trade_candidates_with(peer_);
  auto answered = answer(technician.create_offer());
  ASSERT_TRUE(answered.ok()) << answered.error().render();
  technician.agent_has_offer();
  technician.set_answer(*answered);
  ASSERT_TRUE(wait_for_state("Connected"));

  auto picture = encoded_picture();
  ASSERT_FALSE(picture.empty());
  for (int frame = 0; frame < 300; ++frame) {
    for (auto& track : tracks) (void)track->write_sample(picture, 33ms);
  }
  EXPECT_TRUE(technician.wait_for_packets(0, 1));
  EXPECT_TRUE(tracks[0]->live());
  EXPECT_FALSE(tracks[1]->live());
  EXPECT_FALSE(tracks[2]->live());
  for (const auto& track : tracks) {
    EXPECT_LE(track->queued_samples(), H264Track::kMaxQueuedSamples) << track->track_id();
  }
  peer_->close();  // before the technician goes: no candidate callback may still reach it
}

TEST_F(WebRtcPeerTest, RemoteCandidatesWebrtcbinWouldDropAreRefused) {
  // Before any offer there is no media line to add a candidate to.
  IceCandidateInit early{"candidate:1 1 udp 2122260223 192.0.2.7 40000 typ host", std::nullopt, 0, std::nullopt};
  EXPECT_FALSE(peer_->add_ice_candidate(early).ok());

  test::TechnicianPeer technician(2);
  auto offer = technician.create_offer();
  auto mids = media_ids(offer);
  ASSERT_EQ(mids.size(), 2u);
  auto answered = answer(offer);
  ASSERT_TRUE(answered.ok()) << answered.error().render();
  struct Case {
    const char* text;
    std::optional<std::string> mid;
    std::optional<std::uint16_t> index;
    bool accepted;
  };
  const std::string host = "1 1 udp 2122260223 192.0.2.7 40000 typ host";
  const Case cases[] = {
      {"candidate:", std::nullopt, 1, true},
      {"a=candidate:", std::nullopt, 1, true},
      {"CANDIDATE:", std::nullopt, 0, true},
      {"candidate:", std::nullopt, 2, false},  // the offer has sections 0 and 1
      {"candidate:", mids[1], std::nullopt, true},
      {"candidate:", "no-such-mid", std::nullopt, false},
      {"", std::nullopt, 0, false},  // not a candidate attribute at all
      {"foundation:", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    std::string text = std::string(c.text) + host;
    auto added = peer_->add_ice_candidate(IceCandidateInit{text, c.mid, c.index, std::nullopt});
    EXPECT_EQ(added.ok(), c.accepted) << text << " index " << c.index.value_or(99) << " mid " << c.mid.value_or("-");
  }
}

TEST_F(WebRtcPeerTest, APipelineErrorIsReportedWithItsSourceBeforeThePeerFails) {
  auto track = peer_->add_h264_track(4);
  ASSERT_TRUE(track.ok());
  GstElement* source = (*track)->source();
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "the stream broke");
  gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, "details"));
  g_error_free(error);
  ASSERT_TRUE(wait_for_state("Failed"));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(events_, (std::vector<std::string>{"error: WebRTC pipeline error from src-4: the stream broke", "Failed"}));
}

// The start-up warm-up answers a local offer with the session's own peer code; a failure here
// would only show as a slow first session.
TEST(NegotiationWarmUp, AnswersALocalOfferAndCloses) {
  Status warmed = warm_up_negotiation();
  EXPECT_TRUE(warmed.ok()) << warmed.error().render();
}

// A session may start while the warm-up runs: both add tracks at once, which the thread
// sanitizer build checks for races.
TEST(NegotiationWarmUp, ASessionMayAddTracksMeanwhile) {
  ASSERT_TRUE(prewarm_webrtc().ok());
  std::future<Status> warm_up = std::async(std::launch::async, [] { return warm_up_negotiation(); });
  for (int round = 0; round < 3; ++round) {
    auto peer = WebRtcPeer::create(PeerIceServers{}, PeerObserver{});
    ASSERT_TRUE(peer.ok()) << peer.error().render();
    for (int display = 0; display < 2; ++display) {
      auto track = (*peer)->add_h264_track(display);
      EXPECT_TRUE(track.ok()) << track.error().render();
    }
    (*peer)->close();
  }
  Status warmed = warm_up.get();
  EXPECT_TRUE(warmed.ok()) << warmed.error().render();
}

TEST(H264TrackQueue, ALiveTrackThatDoesNotDrainDropsSamplesAndAsksForAnIdr) {
  // A live source in a paused pipeline takes samples but never sends them on.
  ASSERT_TRUE(prewarm_webrtc().ok());
  gst::ElementPtr pipeline(gst_pipeline_new(nullptr));
  gst_object_ref_sink(pipeline.get());
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), appsrc, sink, nullptr);
  ASSERT_TRUE(gst_element_link(appsrc, sink));
  gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);

  auto keyframe = new_keyframe_request();
  H264Track track(0, gst::ElementPtr(GST_ELEMENT(gst_object_ref(appsrc))), keyframe);
  track.set_live(true);
  keyframe->store(false);
  const std::vector<std::uint8_t> sample(1000, 0);
  std::uint64_t refused = 0;
  for (int i = 0; i < 100; ++i) {
    if (!track.write_sample(sample, 33ms).ok()) ++refused;
  }
  EXPECT_EQ(track.queued_samples(), H264Track::kMaxQueuedSamples);
  EXPECT_EQ(refused, 100 - H264Track::kMaxQueuedSamples);
  EXPECT_TRUE(keyframe->load());
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

}  // namespace
}  // namespace zarn::session::webrtc
