#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/webrtc/gst_handle.hpp"
#include "session/webrtc/ice_candidate.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn::test {

// A second webrtcbin in the test process in the technician's place: it offers receive-only
// H.264 sections, takes the answer and trades candidates with a WebRtcPeer directly, and
// counts the RTP packets it receives per section. Calls block on webrtcbin's promises.
class TechnicianPeer {
 public:
  explicit TechnicianPeer(unsigned video_sections);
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

  // RTP packets received on the given video section so far.
  std::uint64_t packets_received(unsigned section) const;
  // Waits until `count` packets arrived on `section`; false at the deadline (which only bounds
  // a failing run).
  bool wait_for_packets(unsigned section, std::uint64_t count);

 private:
  static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer self);
  static void on_pad_added(GstElement*, GstPad* pad, gpointer self);
  static GstPadProbeReturn count_packet(GstPad*, GstPadProbeInfo*, gpointer counter);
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

  std::mutex mutex_;  // guards everything below
  std::shared_ptr<WebRtcPeer> agent_;
  bool agent_ready_ = false;
  bool answered_ = false;
  std::vector<IceCandidateInit> ours_waiting_;
  std::vector<IceCandidateInit> theirs_waiting_;
};

}  // namespace zarn::test
