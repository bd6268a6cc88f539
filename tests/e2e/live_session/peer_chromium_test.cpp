// The peer connection against a real browser: webrtcbin answering headless Chromium running
// the technician console's session.js, signaling carried over the test driver's pipes.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "encoder/h264_encoder.hpp"
#include "session/webrtc/h264_track.hpp"
#include "session/webrtc/signaling_exchange.hpp"
#include "session/webrtc/webrtc_peer.hpp"
#include "support/technician_driver.hpp"

namespace zarn::session::webrtc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::TechnicianDriver;

// Encodes a moving test picture into one track at 30 fps until stopped.
class TrackFeeder {
 public:
  // The feeder thread starts as soon as the object is built, so frames flow into the track before
  // the signaling exchange has begun.
  TrackFeeder(std::shared_ptr<H264Track> track, std::uint32_t width, std::uint32_t height, bool wait_for_pli)
      : track_(std::move(track)), width_(width), height_(height), wait_for_pli_(wait_for_pli) {
    thread_ = std::thread([this] { run(); });
  }
  // stop_ is checked once per frame, so the join can wait up to one encode plus the 33 ms sleep.
  ~TrackFeeder() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t idr_forced() const { return idr_forced_; }

 private:
  void run() {
    auto encoder = encoder::H264Encoder::create(width_, height_);
    // A failed ASSERT only returns from run on this thread: the track then gets no frames, and the
    // test later fails by timing out on decode.
    ASSERT_TRUE(encoder.ok());
    // Four bytes per pixel, BGRA; for example, 640 × 360 gives 921,600 bytes.
    std::vector<std::uint8_t> pixels(std::size_t{width_} * height_ * 4);
    for (std::uint32_t frame = 0; !stop_; ++frame) {
      for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) {
          std::uint8_t* p = &pixels[(std::size_t{y} * width_ + x) * 4];
          // The bars are 32 px wide and shift 4 px each frame, so every frame differs; at frame 8
          // the shift is 32 px and the bars have swapped.
          bool bar = ((x + frame * 4) / 32) % 2 == 0;
          p[0] = bar ? 200 : 30;
          // The casts wrap every 256 px, so green follows y and blue follows x modulo 256.
          p[1] = static_cast<std::uint8_t>(y);
          p[2] = static_cast<std::uint8_t>(x);
          p[3] = 255;
        }
      }
      // The PLI check holds back the IDR the track asks for on going live, so the browser has
      // to ask for one itself.
      bool honour = !wait_for_pli_ || track_->key_unit_requests() > 0;
      // Short-circuiting leaves the keyframe flag set while the request is held back, so the
      // encoder honours it only once the browser's PLI has raised key_unit_requests.
      if (honour && track_->keyframe_request()->exchange(false)) {
        encoder->force_intra();
        ++idr_forced_;
      }
      auto encoded = encoder->encode(encoder::BgraFrameView{pixels, width_, height_, width_ * 4});
      if (encoded.ok() && !encoded->empty()) {
        // 33333 µs is one frame at 30 fps. The sleep below does not subtract encode time, so the
        // real rate is slightly lower.
        EXPECT_TRUE(track_->write_sample(*encoded, std::chrono::microseconds(33333)).ok());
      }
      std::this_thread::sleep_for(33ms);
    }
  }

  std::shared_ptr<H264Track> track_;
  std::uint32_t width_;
  std::uint32_t height_;
  bool wait_for_pli_;
  std::atomic<bool> stop_{false};
  // This is written on the feeder thread and read by the test body, so it is atomic.
  std::atomic<std::uint64_t> idr_forced_{0};
  std::thread thread_;
};

class PeerChromiumTest : public ::testing::Test {
 protected:
  using Inbound = asio::experimental::concurrent_channel<void(boost::system::error_code, SessionMessage)>;

  void SetUp() override {
    // work_ is initialised before SetUp runs, so these run() calls block instead of returning at
    // once on an empty context.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    terminated_ = new_peer_terminated(io_.get_executor());
    PeerObserver observer;
    // A lost state notifies terminated_, which the exchange also holds; this is what ends the
    // exchange once the page closes.
    observer.peer_connection_state = [this](PeerState state) {
      states_.push_back(std::string(to_string(state)));
      if (is_lost(state)) terminated_->notify();
    };
    auto created = WebRtcPeer::create(PeerIceServers{}, std::move(observer));
    ASSERT_TRUE(created.ok()) << created.error().render();
    peer_ = *created;
    // Track indices 0 and 1 are what the browser reports as displays "0" and "1" in the assertions
    // below.
    for (std::uint32_t index : {0u, 1u}) {
      auto track = peer_->add_h264_track(index);
      ASSERT_TRUE(track.ok()) << track.error().render();
      tracks_.push_back(*track);
    }
  }

  // The relay is stopped first because it posts into inbound_. Feeders are joined before the peer
  // closes, so no sample is written afterwards. Closing inbound_ makes a pending receive finish
  // with an error.
  void TearDown() override {
    stop_relay();
    feeders_.clear();
    if (peer_) peer_->close();
    inbound_.close();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Starts the exchange and the thread that relays the technician's messages to it.
  void start_exchange(TechnicianDriver& technician) {
    // The exchange's JSON text is forwarded to the browser as type and payload. Text that does not
    // parse is dropped, but true is still returned.
    auto outbound = [&technician](std::string text) -> asio::awaitable<bool> {
      auto message = parse_json(text);
      if (message) technician.signal((*message)["type"].get<std::string>(), (*message)["payload"]);
      co_return true;
    };
    // Once the channel is closed, the error turns into nullopt for the exchange.
    auto inbound = [this]() -> asio::awaitable<std::optional<SessionMessage>> {
      auto [ec, message] = co_await inbound_.async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return std::nullopt;
      co_return message;
    };
    // exchange_ becomes ready with the Status returned by run_signaling_exchange.
    exchange_ = asio::co_spawn(io_,
                               run_signaling_exchange(peer_, "sess_test", nullptr, outbound, inbound, terminated_),
                               asio::use_future);
    // The 200 ms wait bounds how long relay_stop_ can go unseen. try_send drops a message if 64
    // are already queued.
    relay_ = std::thread([this, &technician] {
      while (!relay_stop_) {
        auto signal = technician.next_signal(200ms);
        if (!signal) continue;
        SessionMessage message{(*signal)["type"].get<std::string>(), (*signal)["payload"]};
        inbound_.try_send(boost::system::error_code{}, std::move(message));
      }
    });
  }

  // The test body and TearDown both call this; the joinable check makes the second call a no-op.
  void stop_relay() {
    relay_stop_ = true;
    if (relay_.joinable()) relay_.join();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::shared_ptr<PeerTerminated> terminated_;
  std::shared_ptr<WebRtcPeer> peer_;
  std::vector<std::shared_ptr<H264Track>> tracks_;
  std::vector<std::unique_ptr<TrackFeeder>> feeders_;
  std::vector<std::string> states_;
  Inbound inbound_{io_.get_executor(), 64};
  std::future<Status> exchange_;
  // The fixture owns the driver, so it outlives the relay thread and the outbound lambda that hold
  // references to it.
  std::unique_ptr<TechnicianDriver> technician_;
  std::thread relay_;
  std::atomic<bool> relay_stop_{false};
};

// Returning null makes eval_until retry until both tracks report decoded frames with a width.
constexpr const char* kDecodingBothTracks = R"(
  const s = await live.collectStats();
  const decoding = s.tracks.filter((t) => t.framesDecoded > 0 && t.frameWidth > 0);
  return decoding.length === 2 ? s : null;
)";

TEST_F(PeerChromiumTest, BrowserDecodesEveryTrackAtPayloadType125AndLeavingEndsTheSession) {
  technician_ = std::make_unique<TechnicianDriver>("stdio");
  TechnicianDriver& technician = *technician_;
  feeders_.push_back(std::make_unique<TrackFeeder>(tracks_[0], 640, 360, false));
  feeders_.push_back(std::make_unique<TrackFeeder>(tracks_[1], 320, 240, true));
  start_exchange(technician);

  Json stats = technician.eval_until(kDecodingBothTracks, 30s);
  ASSERT_FALSE(stats.is_null()) << "the browser never decoded both tracks";
  EXPECT_EQ(peer_->h264_payload_type(), 125);
  // Tracks by the display whose stream ("display-<i>") they arrived in.
  std::map<std::string, Json> by_track;
  // The key is the compact JSON of the display value, so display 0 becomes "0".
  for (const auto& track : stats["tracks"]) by_track[to_compact_json(track["display"])] = track;
  ASSERT_EQ(by_track.count("0"), 1u) << to_compact_json(stats);
  ASSERT_EQ(by_track.count("1"), 1u);
  for (const auto& [id, track] : by_track) {
    EXPECT_EQ(track["mimeType"], "video/H264") << id;
    EXPECT_EQ(track["payloadType"], 125) << id;
  }
  EXPECT_EQ(by_track["0"]["frameWidth"], 640);
  EXPECT_EQ(by_track["0"]["frameHeight"], 360);
  EXPECT_EQ(by_track["1"]["frameWidth"], 320);
  EXPECT_EQ(by_track["1"]["frameHeight"], 240);
  Json streams = technician.eval("return [...live.state.streams.keys()].sort();");
  EXPECT_EQ(streams, Json::parse("[0,1]"));

  // The second track went live without an IDR: only the browser's PLI brought one.
  EXPECT_GT(tracks_[1]->key_unit_requests(), 0u);
  // A positive count here shows that the held-back request was honoured after the PLI arrived.
  EXPECT_GT(feeders_[1]->idr_forced(), 0u);

  // A second offer is answered and the video keeps flowing.
  technician.eval("await live.negotiate(); return true;");
  // An answers count of 2 or more means the renegotiated offer was answered.
  ASSERT_FALSE(technician.eval_until("return live.state.answers >= 2;", 15s).is_null());
  ASSERT_FALSE(technician.eval_until(kDecodingBothTracks, 10s).is_null());

  // The technician closes the page: the peer counts as lost within seconds.
  auto closed_at = std::chrono::steady_clock::now();
  technician.close_page();
  // The exchange ends only through terminated_, so readiness here shows that the loss was detected
  // within 10 s.
  ASSERT_EQ(exchange_.wait_for(10s), std::future_status::ready) << "peer loss was not noticed";
  auto noticed = std::chrono::steady_clock::now() - closed_at;
  EXPECT_TRUE(exchange_.get().ok());
  std::printf("peer loss noticed after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count()));
  stop_relay();
}

}  // namespace
}  // namespace zarn::session::webrtc
