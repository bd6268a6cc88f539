#include "session/webrtc/input_loop.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "clipboard/clipboard_sync.hpp"
#include "common/blocking_call.hpp"
#include "common/log.hpp"
#include "common/mutex.hpp"
#include "input/keyboard_state.hpp"

namespace zarn {
namespace asio = boost::asio;

namespace {

Status press_shortcut(input::KeyboardState& keyboard, std::uint16_t letter) {
  for (const input::InputEvent& event : {input::InputEvent{input::KeyDown{kKeyControl}},
                                         input::InputEvent{input::KeyDown{letter}},
                                         input::InputEvent{input::KeyUp{kKeyControl}}}) {
    if (auto injected = keyboard.inject_event(event); !injected) return injected;
  }
  return {};
}

// Runs `call` (returning a Status) on the blocking pool under the synchroniser's lock: the
// watcher can hold that lock for a whole clipboard read, which must not stall a runtime thread.
// False when the call failed or the pool could not run it.
template <class Call>
asio::awaitable<bool> under_clipboard_lock(asio::any_io_executor blocking, std::shared_ptr<Mutex> lock,
                                           Call call) {
  auto locked_call = [lock = std::move(lock), call = std::move(call)]() mutable {
    MutexLock guard(*lock);
    return call().ok();
  };
  try {
    auto on_pool = run_blocking(std::move(blocking), std::move(locked_call));
    co_return co_await std::move(on_pool);
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

asio::awaitable<Status> run_input_loop(std::shared_ptr<InputCommandChannel> commands,
                                       std::unique_ptr<input::InputInjector> injector, SessionLogSink log,
                                       std::shared_ptr<Mutex> clipboard_lock, asio::any_io_executor blocking) {
  auto logger = log::get(log::kTransport);
  logger->info("Starting input injection loop");
  emit(log, "Input injection loop started");
  input::KeyboardState keyboard(std::move(injector));
  std::optional<input::InputCommand> stashed;
  std::uint64_t coalesced = 0;
  bool first_success = true;
  bool first_error = true;

  while (true) {
    input::InputCommand command;
    if (stashed) {
      command = std::move(*stashed);
      stashed.reset();
    } else {
      auto [ec, received] = co_await commands->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        logger->info("Input loop ended");
        emit(log, "Input injection loop ended");
        co_return Status{};
      }
      command = std::move(received);
    }

    if (auto* copy = std::get_if<input::CopyRequestCommand>(&command)) {
      if (auto pressed = press_shortcut(keyboard, copy->cut ? kKeyX : kKeyC); !pressed) co_return pressed;
      auto request = [clipboard = copy->clipboard] {
        clipboard->request_copy();
        return Status{};
      };
      auto requesting = under_clipboard_lock(blocking, clipboard_lock, std::move(request));
      co_await std::move(requesting);
      continue;
    }

    if (auto* input_event = std::get_if<input::InputEventCommand>(&command)) {
      input::InputEvent event = input_event->event;
      if (std::holds_alternative<input::MouseMove>(event)) {
        std::uint64_t discarded = 0;
        while (true) {
          input::InputCommand next;
          bool got = commands->try_receive([&](boost::system::error_code ec, input::InputCommand value) {
            if (!ec) next = std::move(value);
          });
          if (!got) break;
          auto* next_event = std::get_if<input::InputEventCommand>(&next);
          if (next_event != nullptr && std::holds_alternative<input::MouseMove>(next_event->event)) {
            event = next_event->event;
            ++discarded;
            continue;
          }
          stashed = std::move(next);
          break;
        }
        if (discarded > 0) {
          coalesced += discarded;
          if (coalesced == 1 || coalesced % 500 == 0) {
            emit(log, fmt::format("Input coalesced {} stale mouse-move events (latest pointer wins)", coalesced));
          }
        }
      }
      if (auto injected = keyboard.inject_event(event); !injected) {
        logger->warn("Failed to inject input event: {}", injected.error().render());
        if (first_error) {
          first_error = false;
          emit(log, fmt::format("Input inject error (first): {} (event={})", injected.error().render(),
                                input::debug_string(event)));
        }
      } else if (first_success) {
        first_success = false;
        emit(log, "Input injector handled first event: " + input::debug_string(event));
      }
      continue;
    }

    // Clipboard text or image from the technician.
    std::shared_ptr<input::ReplyChannel> reply;
    bool paste = false;
    bool written = false;
    if (auto* text = std::get_if<input::ClipboardTextCommand>(&command)) {
      reply = text->reply;
      paste = text->paste;
      auto write = [clipboard = text->clipboard, value = std::move(text->text)] { return clipboard->set_text(value); };
      auto writing = under_clipboard_lock(blocking, clipboard_lock, std::move(write));
      written = co_await std::move(writing);
    } else if (auto* image = std::get_if<input::ClipboardImageCommand>(&command)) {
      reply = image->reply;
      paste = image->paste;
      auto write = [clipboard = image->clipboard, png = std::move(image->png)] { return clipboard->set_image(png); };
      auto writing = under_clipboard_lock(blocking, clipboard_lock, std::move(write));
      written = co_await std::move(writing);
    }
    if (!written) {
      emit(log, "Failed to set host clipboard; paste was not injected");
      if (reply) reply->send_text(R"({"type":"clipboard.error"})");
      continue;
    }
    if (paste) {
      if (auto pressed = press_shortcut(keyboard, kKeyV); !pressed) co_return pressed;
    }
    if (reply) reply->send_text(R"({"type":"clipboard.applied"})");
  }
}

}  // namespace zarn
