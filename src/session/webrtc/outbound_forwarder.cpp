/*
 * Drains the shared outbound queue onto one data channel while holding the forwarder token, and
 * hands the token back when it stops.
 */
#include "session/webrtc/outbound_forwarder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn::session::webrtc {
namespace asio = boost::asio;

asio::awaitable<void> run_outbound_forwarder(std::shared_ptr<DataChannelSession> session,
                                             std::shared_ptr<DataChannel> input) {
  // An error while waiting for the token ends this forwarder before it sends anything.
  auto [locked] = co_await session->forwarder_token->async_receive(asio::as_tuple(asio::use_awaitable));
  if (locked) co_return;
  while (true) {
    auto [ec, text] = co_await session->shared->outbound.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    auto state = input->ready_state();
    if (state == DataChannel::ReadyState::kClosed) break;
    if (state == DataChannel::ReadyState::kOpen) (void)input->send_text(text);
  }
  // Putting the token back lets a forwarder waiting on another channel start.
  session->forwarder_token->try_send(boost::system::error_code{});
}

}  // namespace zarn::session::webrtc
