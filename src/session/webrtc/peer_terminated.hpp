#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace zarn::session::webrtc {

// Fired by the peer-state handler when the technician's peer is gone; awaited by the signaling
// exchange. Latched: a notification fired while nobody waits ends the next wait at once.
// notify() is safe from any thread and never blocks.
class PeerTerminated {
 public:
  explicit PeerTerminated(boost::asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

  void notify() {
    fired_.store(true);
    wake_.try_send(boost::system::error_code{});
  }
  bool fired() const { return fired_.load(); }

  // Completes once notify() has been called (at once if it already was).
  boost::asio::awaitable<void> wait();

 private:
  std::atomic<bool> fired_{false};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

std::shared_ptr<PeerTerminated> new_peer_terminated(boost::asio::any_io_executor executor);

}  // namespace zarn::session::webrtc
