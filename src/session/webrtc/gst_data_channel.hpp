#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <gst/webrtc/webrtc.h>

#include "common/mutex.hpp"
#include "session/webrtc/bounded_message_queue.hpp"
#include "session/webrtc/gst_handle.hpp"
#include "session/webrtc/gst_signal.hpp"
#include "session/webrtc/message_joiner.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn::session::webrtc {

// A webrtcbin data channel. webrtcbin 1.22 hands a large message to us in pieces; they are
// joined here (MessageJoiner) up to kMaxIncomingMessageBytes, so handlers always see whole
// messages.
class GstDataChannel final : public IncomingDataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  // Takes a reference to `channel`; exceptions in its callbacks count in `failures`.
  static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel,
                                              std::shared_ptr<gst::CallbackFailures> failures);

  const std::string& label() const override { return label_; }
  ReadyState ready_state() const override;
  std::uint64_t buffered_amount() const override;
  Status send_text(std::string_view text) override;
  void set_message_sink(std::function<void(std::string)> sink) override;
  void set_close_sink(std::function<void()> on_closed) override;

  // For the signal trampolines (gst::connect_weak).
  gst::CallbackFailures& callback_failures() { return *failures_; }

 private:
  GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<gst::CallbackFailures> failures);
  void connect_signals();
  void on_piece(std::string_view piece);
  void deliver(std::string message);

  // webrtcbin's threads.
  void on_message_string(GstWebRTCDataChannel*, gchar* text);
  void on_message_data(GstWebRTCDataChannel*, GBytes* data);
  void on_close(GstWebRTCDataChannel*);

  gst::DataChannelRef channel_;
  std::shared_ptr<gst::CallbackFailures> failures_;
  std::string label_;
  std::vector<gst::SignalConnection> handlers_;  // disconnected before channel_ goes
  Mutex mutex_;
  MessageJoiner joiner_ ZARN_GUARDED_BY(mutex_){kMaxIncomingMessageBytes};
  BoundedMessageQueue pending_ ZARN_GUARDED_BY(mutex_);  // whole messages waiting for a sink
  std::function<void(std::string)> sink_ ZARN_GUARDED_BY(mutex_);
  std::function<void()> close_sink_ ZARN_GUARDED_BY(mutex_);
  bool closed_ ZARN_GUARDED_BY(mutex_) = false;
};

}  // namespace zarn::session::webrtc
