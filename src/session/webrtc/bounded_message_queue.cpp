/*
 * Keeps bytes_ equal to the summed sizes of the queued messages: push adds, pop subtracts.
 */
#include "session/webrtc/bounded_message_queue.hpp"

#include <utility>

namespace zarn::session::webrtc {

bool BoundedMessageQueue::push(std::string message) {
  // Subtracting instead of adding cannot overflow, since bytes_ never exceeds max_bytes_.
  if (messages_.size() >= max_messages_ || message.size() > max_bytes_ - bytes_) {
    ++dropped_;
    return false;
  }
  bytes_ += message.size();
  messages_.push_back(std::move(message));
  return true;
}

std::optional<std::string> BoundedMessageQueue::pop() {
  if (messages_.empty()) return std::nullopt;
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  bytes_ -= message.size();
  return message;
}

}  // namespace zarn::session::webrtc
