#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "common/mutex.hpp"
#include "common/signaling_message.hpp"

namespace zarn::agent {

inline constexpr std::size_t kOutboundQueueCapacity = 64;
inline constexpr std::size_t kSessionInboundCapacity = 64;
inline constexpr std::size_t kClaimedRequestCapacity = 4;

// Texts to send as WebSocket text frames on one connection. Any task may send (thread-safe);
// the connection's loop receives. Closed when the connection ends, so later sends fail.
using OutboundQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
// A control-plane message for the running session, with the time the connection received it
// (the session's timeline counts from the offer's arrival, not from when the session read it).
struct ReceivedSessionMessage {
  SignalingMessage message;
  std::chrono::steady_clock::time_point received_at;
};
// Control-plane messages for the running session. The connection sends (through the active
// session slot); the session task receives. Closed when the session ends.
using SessionInbound =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ReceivedSessionMessage)>;
// Session ids claimed by the durable poll, for the connection's loop.
using ClaimedRequestQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The inbound channel of the session currently running on one connection, if any. Shared by the
// connection's loop (forwards into it) and the session task (empties it when it ends).
class ActiveSessionSlot {
 public:
  // Puts the new session's channel in; a previous channel is closed.
  void put(std::shared_ptr<SessionInbound> inbound) {
    std::shared_ptr<SessionInbound> previous;
    {
      MutexLock lock(mutex_);
      previous = std::exchange(current_, std::move(inbound));
      dropped_ = 0;
    }
    if (previous) previous->close();
  }
  std::shared_ptr<SessionInbound> current() const {
    MutexLock lock(mutex_);
    return current_;
  }
  // Counts a message dropped because the current session's queue was full; returns the count
  // for this session so far.
  std::uint64_t note_dropped() {
    MutexLock lock(mutex_);
    return ++dropped_;
  }
  // The connection is gone: the running session's channel closes (its exchange ends, as no
  // message can reach it any more); the session empties the slot itself when it ends.
  void close_current() {
    if (auto inbound = current()) inbound->close();
  }
  // Runs `f` with the slot locked after emptying it, so nothing is forwarded in between.
  template <class F>
  void clear_then(F&& f) {
    MutexLock lock(mutex_);
    current_.reset();
    f();
  }

 private:
  mutable Mutex mutex_;
  std::shared_ptr<SessionInbound> current_ ZARN_GUARDED_BY(mutex_);
  std::uint64_t dropped_ ZARN_GUARDED_BY(mutex_) = 0;
};

}  // namespace zarn::agent
