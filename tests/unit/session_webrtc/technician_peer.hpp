#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/webrtc/gst_handle.hpp"
#include "session/webrtc/ice_candidate.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn::test {

using session::webrtc::IceCandidateInit;
using session::webrtc::WebRtcPeer;
namespace gst = session::webrtc::gst;

// A second webrtcbin in the test process in the technician's place: it offers receive-only
// H.264 sections (and the data channels it is given, opened as the technician's page does),
// takes the answer and trades candidates, with a WebRtcPeer directly or through the caller
// (signaling), and counts the RTP packets it receives per section. Calls block on webrtcbin's
// promises.
class TechnicianPeer {
 public:
  explicit TechnicianPeer(unsigned video_sections, const std::vector<std::string>& data_channels = {});
  ~TechnicianPeer();
  TechnicianPeer(const TechnicianPeer&) = delete;
  TechnicianPeer& operator=(const TechnicianPeer&) = delete;

  // Creates the offer, sets it as the local description and returns its text.
  std::string create_offer();
  // Applies the agent's answer, then the candidates that came before it.
  void set_answer(const std::string& sdp);
  // Routes candidates both ways: ours to `agent` once `agent_has_offer` is called, the
  // agent's to us once the answer is applied.
  void trade_candidates_with(std::shared_ptr<WebRtcPeer> agent);
  void agent_has_offer();

  // Signaling through the caller (no trade_candidates_with): our candidates gathered since the
  // last call, and one of the agent's, applied once the answer is (held until then).
  std::vector<IceCandidateInit> take_local_candidates();
  void add_remote_candidate(const IceCandidateInit& candidate);
  // From now on drops what arrives for DTLS and SRTP: ICE still completes, DTLS never does, as
  // when the technician leaves in between. After create_offer().
  void ignore_dtls();
  // When the last of the data channels opened; nullopt until all have.
  std::optional<std::chrono::steady_clock::time_point> channels_open_at() const;

  // RTP packets received on the given video section so far.
  std::uint64_t packets_received(unsigned section) const;
  // Waits until `count` packets arrived on `section`; false at the deadline (which only bounds
  // a failing run).
  bool wait_for_packets(unsigned section, std::uint64_t count);

 private:
  static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer self);
  static void on_pad_added(GstElement*, GstPad* pad, gpointer self);
  static GstPadProbeReturn count_packet(GstPad*, GstPadProbeInfo*, gpointer counter);
  static void on_channel_open(GstWebRTCDataChannel*, gpointer self);
  void add_candidate(const IceCandidateInit& candidate);

  gst::ElementPtr pipeline_;
  GstElement* webrtcbin_ = nullptr;  // owned by the pipeline
  struct Counter {
    TechnicianPeer* owner = nullptr;
    std::atomic<std::uint64_t> packets{0};
  };
  std::vector<std::unique_ptr<Counter>> packets_;
  std::mutex packets_mutex_;
  std::condition_variable packet_arrived_;

  mutable std::mutex mutex_;  // guards everything below
  std::shared_ptr<WebRtcPeer> agent_;
  bool agent_ready_ = false;
  bool answered_ = false;
  std::vector<IceCandidateInit> ours_waiting_;
  std::vector<IceCandidateInit> theirs_waiting_;
  std::vector<gst::DataChannelRef> channels_;
  std::size_t channels_open_ = 0;
  std::optional<std::chrono::steady_clock::time_point> channels_open_at_;
};

}  // namespace zarn::test
