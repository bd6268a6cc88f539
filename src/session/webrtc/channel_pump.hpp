#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "common/mutex.hpp"
#include "session/webrtc/bounded_message_queue.hpp"
#include "session/webrtc/data_channel.hpp"
#include "session/webrtc/data_channel_handler.hpp"
#include "session/webrtc/data_channel_session.hpp"

namespace zarn::session::webrtc {

// Delivers one channel's messages to its handler in order, off the GStreamer thread.
class ChannelPump : public std::enable_shared_from_this<ChannelPump> {
 public:
  ChannelPump(std::shared_ptr<DataChannelSession> session, std::shared_ptr<DataChannel> channel, ChannelMode mode);

  // GStreamer thread: never blocks. While the handler falls behind (the input loop stalls),
  // messages wait here up to the queue's bounds; beyond them they are dropped.
  void push(std::string message);

  // Any thread: the channel has closed; the task ends once the messages before it are handled.
  void close();

  // The task owns the pump until its channel closes or the session's group is cancelled.
  void start();

 private:
  boost::asio::awaitable<void> run();

  std::shared_ptr<DataChannelSession> session_;
  std::shared_ptr<DataChannel> channel_;
  ChannelMode mode_;
  ChannelImageState images_;
  Mutex mutex_;
  BoundedMessageQueue queue_ ZARN_GUARDED_BY(mutex_);
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
  std::atomic<bool> closed_{false};
};

}  // namespace zarn::session::webrtc
