#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gst/webrtc/webrtc.h>

#include "session/webrtc/bounded_message_queue.hpp"
#include "session/webrtc/message_joiner.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn {

// A webrtcbin data channel. webrtcbin 1.22 hands a large message to us in pieces; they are
// joined here (MessageJoiner) up to kMaxIncomingMessageBytes, so handlers always see whole
// messages.
class GstDataChannel final : public IncomingDataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel);
  ~GstDataChannel() override;

  const std::string& label() const override { return label_; }
  ReadyState ready_state() const override;
  std::uint64_t buffered_amount() const override;
  Status send_text(std::string_view text) override;
  void set_message_sink(std::function<void(std::string)> sink) override;

 private:
  explicit GstDataChannel(GstWebRTCDataChannel* channel);
  void connect_signals();
  void on_piece(std::string_view piece);
  void deliver(std::string message);

  static void on_message_string(GstWebRTCDataChannel*, gchar* text, gpointer weak);
  static void on_message_data(GstWebRTCDataChannel*, GBytes* data, gpointer weak);

  GstWebRTCDataChannel* channel_;  // owned reference
  std::string label_;
  std::vector<gulong> handlers_;
  std::mutex mutex_;
  MessageJoiner joiner_{kMaxIncomingMessageBytes};
  BoundedMessageQueue pending_;  // whole messages waiting for a sink
  std::function<void(std::string)> sink_;
};

}  // namespace zarn
