#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "common/mutex.hpp"
#include "session/webrtc/input_command.hpp"
#include "session/webrtc/data_channel.hpp"

namespace zarn::session::webrtc {

inline constexpr std::size_t kInputCommandCapacity = 256;
inline constexpr std::size_t kOutboundTextCapacity = 256;

// Technician input and clipboard writes, from the data-channel handlers to the input loop.
using InputCommandChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, InputCommand)>;
// Texts other session tasks want sent on "input" (cursor shapes), drained by one forwarder.
using OutboundTextChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// The smallest rectangle that covers every display.
struct VirtualDesktopBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  friend bool operator==(const VirtualDesktopBounds&, const VirtualDesktopBounds&) = default;
};

// The session's "clipboard" data channel, once the technician has opened one.
class ClipboardChannelSlot {
 public:
  void put(std::shared_ptr<DataChannel> channel) {
    MutexLock lock(mutex_);
    channel_ = std::move(channel);
  }
  std::shared_ptr<DataChannel> get() const {
    MutexLock lock(mutex_);
    return channel_;
  }

 private:
  mutable Mutex mutex_;
  std::shared_ptr<DataChannel> channel_ ZARN_GUARDED_BY(mutex_);
};

// A data channel as the input loop's reply target.
class DataChannelReply final : public ReplyChannel {
 public:
  explicit DataChannelReply(std::shared_ptr<DataChannel> channel) : channel_(std::move(channel)) {}
  bool send_text(std::string text) override { return channel_->send_text(text).ok(); }
  const std::shared_ptr<DataChannel>& channel() const { return channel_; }

 private:
  std::shared_ptr<DataChannel> channel_;
};

}  // namespace zarn::session::webrtc
