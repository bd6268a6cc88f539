/*
 * Waits on PeerTerminated's latch by draining wake-ups from its one-slot channel until the flag is
 * set.
 */
#include "session/webrtc/peer_terminated.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn::session::webrtc {

boost::asio::awaitable<void> PeerTerminated::wait() {
  while (!fired_.load()) {
    auto [ec] = co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // A closed or cancelled channel ends the wait even though nothing fired.
    if (ec) co_return;
  }
}

std::shared_ptr<PeerTerminated> new_peer_terminated(boost::asio::any_io_executor executor) {
  return std::make_shared<PeerTerminated>(std::move(executor));
}

}  // namespace zarn::session::webrtc
