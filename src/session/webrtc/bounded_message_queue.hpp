#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace zarn::session::webrtc {

// What one data channel may hold of the technician's messages before they are handled: a
// stalled input loop must not turn a fast sender into unbounded memory. A single message is at
// most kMaxIncomingMessageBytes (4 MiB), so one always fits.
inline constexpr std::size_t kMaxQueuedChannelMessages = 1024;
inline constexpr std::size_t kMaxQueuedChannelBytes = 16 * 1024 * 1024;

// A FIFO of whole messages bounded by count and bytes; what does not fit is dropped and
// counted. Not synchronised: the owner locks.
class BoundedMessageQueue {
 public:
  BoundedMessageQueue(std::size_t max_messages = kMaxQueuedChannelMessages,
                      std::size_t max_bytes = kMaxQueuedChannelBytes)
      : max_messages_(max_messages), max_bytes_(max_bytes) {}

  // False when `message` would exceed a bound; it is then dropped and counted.
  bool push(std::string message);
  std::optional<std::string> pop();

  std::size_t size() const { return messages_.size(); }
  std::size_t bytes() const { return bytes_; }
  // Messages dropped so far.
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::size_t max_messages_;
  std::size_t max_bytes_;
  std::deque<std::string> messages_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace zarn::session::webrtc
