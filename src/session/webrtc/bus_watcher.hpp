#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gst/gst.h>

#include "common/mutex.hpp"
#include "session/webrtc/gst_signal.hpp"
#include "session/webrtc/peer_liveness.hpp"

namespace zarn::session::webrtc {

// The peer's own thread: pops the pipeline's bus and, while the peer is connected, listens to
// the RTCP the technician sends. A pipeline error or a silence PeerLiveness judges too long
// is reported as an event; the peer decides what becomes of it.
class BusWatcher : public std::enable_shared_from_this<BusWatcher> {
 public:
  struct Events {
    // "WebRTC pipeline error from <element>: <message>" (also logged here with its details).
    std::function<void(const std::string&)> pipeline_error;
    // No RTCP for too long (logged here); reported on every check until the peer is lost.
    std::function<void()> rtcp_silence;
  };

  // `pipeline` and `webrtcbin` outlive the watcher; the events run on the watcher's thread.
  BusWatcher(GstElement* pipeline, GstElement* webrtcbin, std::shared_ptr<gst::CallbackFailures> failures,
             Events events);
  ~BusWatcher();
  BusWatcher(const BusWatcher&) = delete;
  BusWatcher& operator=(const BusWatcher&) = delete;

  // Starts the thread. Once, from the peer's creator.
  void start();
  // Wakes and joins the thread and stops listening to RTCP. Idempotent; not from the watcher's
  // thread.
  void stop();

  // The peer's connection state, from any thread: liveness is judged only in between.
  void peer_connected();
  void peer_lost();

  // For the signal trampolines (gst::connect_weak).
  gst::CallbackFailures& callback_failures() { return *failures_; }

 private:
  void run();
  void hook_rtcp();
  void on_receiving_rtcp(GObject*, GstBuffer*);
  // Runs an event handler; what it throws is counted, not let out of the thread.
  template <class Fn>
  void notify(const char* event, Fn&& fn) noexcept;

  GstElement* pipeline_;
  GstElement* webrtcbin_;
  std::shared_ptr<gst::CallbackFailures> failures_;
  Events events_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> last_rtcp_ns_{0};
  // Only the watcher's thread sets it; stop() drops it after the join.
  std::optional<gst::SignalConnection> rtcp_hook_;

  Mutex mutex_;
  bool watching_ ZARN_GUARDED_BY(mutex_) = false;
  PeerLiveness liveness_ ZARN_GUARDED_BY(mutex_);
};

}  // namespace zarn::session::webrtc
