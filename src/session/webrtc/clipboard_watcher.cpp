#include "session/webrtc/clipboard_watcher.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clipboard/clipboard_sync.hpp"
#include "common/blocking_call.hpp"
#include "common/json.hpp"
#include "session/webrtc/clipboard_image_sender.hpp"
#include "session/webrtc/data_channel_messages.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Clipboard reads happen on the blocking pool, under the synchroniser's lock.
struct WatchResult {
  std::optional<clipboard::Content> content;
  bool requested = false;
  std::optional<std::string> error;
};

asio::awaitable<WatchResult> read_clipboard(const DataChannelSession& session, bool include_images) {
  auto read = [shared = session.shared, include_images] {
    return shared->clipboard.with([include_images](clipboard::ClipboardSync& clipboard) {
      WatchResult result;
      result.requested = clipboard.copy_requested();
      auto changed = clipboard.changed_content(include_images);
      if (!changed) {
        result.error = changed.error().render();
      } else {
        result.content = std::move(*changed);
      }
      return result;
    });
  };
  auto reading = run_blocking(session.blocking, std::move(read));
  co_return co_await std::move(reading);
}

// Waits for the watcher's next round; false once the peer connection closed (or the wait was
// cancelled).
asio::awaitable<bool> next_watch_round(const DataChannelSession& session) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer tick(session.tasks->executor(), 500ms);
  auto ticked = tick.async_wait(asio::as_tuple(asio::use_awaitable));
  auto closing = session.peer_closing->async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = std::move(ticked) || std::move(closing);
  auto woken = co_await std::move(first);
  co_return woken.index() == 0 && std::get<0>(std::get<0>(woken)) != asio::error::operation_aborted;
}

}  // namespace

asio::awaitable<void> run_clipboard_watcher(std::shared_ptr<DataChannelSession> session,
                                            std::shared_ptr<DataChannel> input) {
  std::optional<std::string> last_error;
  for (bool first = true;; first = false) {
    if (!first && !co_await next_watch_round(*session)) co_return;
    auto state = input->ready_state();
    if (state == DataChannel::ReadyState::kClosed) co_return;
    if (state != DataChannel::ReadyState::kOpen) continue;
    auto clipboard_channel = session->clipboard_slot->get();
    bool counts = clipboard_channel && clipboard_channel->ready_state() == DataChannel::ReadyState::kOpen;
    WatchResult result;
    try {
      result = co_await read_clipboard(*session, counts);
    } catch (const std::exception& failure) {
      result.error = failure.what();
    }
    auto target = counts ? clipboard_channel : input;
    if (result.error) {
      if (result.error->find("exceeds") != std::string::npos && result.error != last_error) {
        (void)target->send_text(clipboard_error_message(*result.error));
        last_error = result.error;
      }
      continue;
    }
    if (!result.content) continue;
    last_error.reset();
    Status sent;
    if (auto* text = std::get_if<clipboard::TextContent>(&*result.content)) {
      Json message = Json::object();
      message["requested"] = result.requested;
      message["text"] = text->text;
      message["type"] = "clipboard";
      sent = target->send_text(to_compact_json(message));
    } else {
      auto& image = std::get<clipboard::ImageContent>(*result.content);
      auto sending = send_clipboard_image(target, std::move(image.png), result.requested);
      sent = co_await std::move(sending);
    }
    if (!sent) {
      emit(session->log, "Clipboard transfer failed: " + sent.error().render());
      (void)target->send_text(clipboard_error_message("Image clipboard transfer failed. Copy again."));
    }
  }
}

}  // namespace zarn::session::webrtc
