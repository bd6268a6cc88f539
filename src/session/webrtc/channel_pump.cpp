/*
 * Decouples the arrival of data-channel messages from their handling. push, from any thread,
 * queues under the mutex into a BoundedMessageQueue and rings a one-slot bell; run, a coroutine
 * spawned on the session's task set, handles one message at a time, awaiting each handler before
 * popping the next, and waits on the bell when the queue is empty. close sets a flag and rings,
 * and run returns once the queue is drained.
 */
#include "session/webrtc/channel_pump.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "session/occurrence_log.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;

ChannelPump::ChannelPump(std::shared_ptr<DataChannelSession> session, std::shared_ptr<DataChannel> channel,
                         ChannelMode mode)
    : session_(std::move(session)), channel_(std::move(channel)), mode_(mode), bell_(session_->tasks->executor(), 1) {}

void ChannelPump::push(std::string message) {
  std::uint64_t dropped = 0;
  std::size_t waiting = 0;
  {
    MutexLock lock(mutex_);
    if (!queue_.push(std::move(message))) {
      dropped = queue_.dropped();
      waiting = queue_.size();
    }
  }
  // dropped stays 0 only when the push succeeded; after any drop, dropped() is at least 1.
  if (dropped == 0) {
    bell_.try_send(boost::system::error_code{});
  } else if (session::should_log_occurrence(dropped)) {
    emit(session_->log, fmt::format("Dropped a message on data channel '{}': {} are waiting to be handled "
                                    "({} dropped so far)",
                                    channel_->label(), waiting, dropped));
  }
}

void ChannelPump::close() {
  closed_.store(true);
  bell_.try_send(boost::system::error_code{});
}

void ChannelPump::start() {
  session_->tasks->spawn([self = shared_from_this()] { return self->run(); });
}

asio::awaitable<void> ChannelPump::run() {
  while (true) {
    std::optional<std::string> next;
    {
      MutexLock lock(mutex_);
      next = queue_.pop();
    }
    if (next) {
      // Awaited before the next pop, so messages are handled in arrival order.
      auto handling = handle_data_channel_message(*session_, channel_, mode_, images_, std::move(*next));
      co_await std::move(handling);
      continue;
    }
    // Checked only once the queue is empty, so messages pushed before close are still handled.
    if (closed_.load()) co_return;
    // Rung by the next message or by the channel's close.
    auto rung = bell_.async_receive(asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(rung);
    // An error from the bell also ends the pump.
    if (ec) co_return;
  }
}

}  // namespace zarn::session::webrtc
