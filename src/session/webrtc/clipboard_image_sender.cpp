#include "session/webrtc/clipboard_image_sender.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clipboard/transfer.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<Status> send_clipboard_image(std::shared_ptr<DataChannel> channel, std::vector<std::uint8_t> png,
                                             bool requested) {
  auto started = std::chrono::steady_clock::now();
  auto sequence = clipboard::messages(clipboard::next_host_image_id(), std::move(png), false, requested);
  while (auto message = sequence.next()) {
    while (channel->buffered_amount() > kClipboardBufferLimit) {
      if (std::chrono::steady_clock::now() - started > clipboard::kTransferTimeLimit) {
        co_return fail("Image transfer timed out");
      }
      co_await sleep_for(10ms);
    }
    if (std::chrono::steady_clock::now() - started > clipboard::kTransferTimeLimit) co_return fail("Image transfer timed out");
    if (auto sent = channel->send_text(clipboard::serialize_message(*message)); !sent) co_return sent;
  }
  co_return Status{};
}

}  // namespace zarn::session::webrtc
