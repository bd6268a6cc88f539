#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zarn::session::webrtc {

// One data channel opened by the technician. The peer connection implements it on top of the
// WebRTC stack; tests use an in-memory one. Every method is safe from any thread.
class DataChannel {
 public:
  enum class ReadyState { kConnecting, kOpen, kClosing, kClosed };

  virtual ~DataChannel() = default;

  virtual const std::string& label() const = 0;
  virtual ReadyState ready_state() const = 0;
  // Bytes queued for sending and not yet handed to the transport.
  virtual std::uint64_t buffered_amount() const = 0;
  // Queues one text message; fails when the channel is not open or the stack refuses it.
  virtual Status send_text(std::string_view text) = 0;
};

}  // namespace zarn::session::webrtc
