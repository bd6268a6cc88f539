#include "session/webrtc/input_loop.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "clipboard/clipboard_sync.hpp"
#include "common/blocking_call.hpp"
#include "common/log.hpp"
#include "common/log_throttle.hpp"
#include "input/keyboard_state.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;

namespace {

// The running count of merged mouse moves is logged at its first and every 500th.
constexpr EveryNth kCoalescedLines = EveryNth::first_then_every(1, 500);

Status press_shortcut(input::KeyboardState& keyboard, std::uint16_t letter) {
  for (const input::InputEvent& event : {input::InputEvent{input::KeyDown{kKeyControl}},
                                         input::InputEvent{input::KeyDown{letter}},
                                         input::InputEvent{input::KeyUp{kKeyControl}}}) {
    if (auto injected = keyboard.inject_event(event); !injected) return injected;
  }
  return {};
}

// Runs `call(clipboard)` (returning a Status) on the blocking pool under the synchroniser's lock:
// the watcher can hold that lock for a whole clipboard read, which must not stall a runtime
// thread. False when the call failed or the pool could not run it.
template <class Call>
asio::awaitable<bool> under_clipboard_lock(asio::any_io_executor blocking, std::shared_ptr<SessionShared> shared,
                                           Call call) {
  auto locked_call = [shared = std::move(shared), call = std::move(call)]() mutable {
    return shared->clipboard.with(call).ok();
  };
  try {
    auto on_pool = run_blocking(std::move(blocking), std::move(locked_call));
    co_return co_await std::move(on_pool);
  } catch (const std::exception&) {
    co_return false;
  }
}

// The loop's state, with one handler per command kind. A handler's error ends the loop.
class InputLoop {
 public:
  InputLoop(std::shared_ptr<SessionShared> shared, std::unique_ptr<input::InputInjector> injector, SessionLogSink log,
            asio::any_io_executor blocking)
      : shared_(std::move(shared)),
        keyboard_(std::move(injector)),
        log_(std::move(log)),
        blocking_(std::move(blocking)),
        logger_(log::get(log::kTransport)) {}

  asio::awaitable<Status> run() {
    logger_->info("Starting input injection loop");
    emit(log_, "Input injection loop started");
    while (true) {
      auto receiving = next_command();
      std::optional<InputCommand> command = co_await std::move(receiving);
      if (!command) break;
      auto handling = std::visit([this](auto& kind) { return handle(kind); }, *command);
      if (Status handled = co_await std::move(handling); !handled) co_return handled;
    }
    logger_->info("Input loop ended");
    emit(log_, "Input injection loop ended");
    co_return Status{};
  }

 private:
  // The command a merge of mouse moves stopped at, else the queue's next; nullopt once the queue
  // is closed.
  asio::awaitable<std::optional<InputCommand>> next_command() {
    if (stashed_) {
      std::optional<InputCommand> command = std::move(stashed_);
      stashed_.reset();
      co_return command;
    }
    auto [ec, received] = co_await shared_->input_commands.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(received);
  }

  // Presses the copy or cut shortcut, then marks the request so the watcher reports the clipboard.
  asio::awaitable<Status> handle(CopyRequestCommand& copy) {
    if (auto pressed = press_shortcut(keyboard_, copy.cut ? kKeyX : kKeyC); !pressed) co_return pressed;
    auto request = [](clipboard::ClipboardSync& clipboard) {
      clipboard.request_copy();
      return Status{};
    };
    auto requesting = under_clipboard_lock(blocking_, shared_, std::move(request));
    co_await std::move(requesting);
    co_return Status{};
  }

  // Injects one event; a failed injection is logged and the loop goes on.
  asio::awaitable<Status> handle(InputEventCommand& command) {
    input::InputEvent event = command.event;
    if (std::holds_alternative<input::MouseMove>(event)) event = newest_move(std::move(event));
    if (auto injected = keyboard_.inject_event(event); !injected) {
      logger_->warn("Failed to inject input event: {}", injected.error().render());
      if (first_error_.next()) {
        emit(log_, fmt::format("Input inject error (first): {} (event={})", injected.error().render(),
                               input::debug_string(event)));
      }
    } else if (first_success_.next()) {
      emit(log_, "Input injector handled first event: " + input::debug_string(event));
    }
    co_return Status{};
  }

  asio::awaitable<Status> handle(ClipboardTextCommand& text) {
    auto write = [value = std::move(text.text)](clipboard::ClipboardSync& clipboard) {
      return clipboard.set_text(value);
    };
    auto writing = write_clipboard(std::move(write), std::move(text.reply), text.paste);
    co_return co_await std::move(writing);
  }

  asio::awaitable<Status> handle(ClipboardImageCommand& image) {
    auto write = [png = std::move(image.png)](clipboard::ClipboardSync& clipboard) { return clipboard.set_image(png); };
    auto writing = write_clipboard(std::move(write), std::move(image.reply), image.paste);
    co_return co_await std::move(writing);
  }

  // Writes the technician's clipboard content, pastes it when asked and answers on `reply`.
  template <class Write>
  asio::awaitable<Status> write_clipboard(Write write, std::shared_ptr<ReplyChannel> reply, bool paste) {
    auto writing = under_clipboard_lock(blocking_, shared_, std::move(write));
    if (bool written = co_await std::move(writing); !written) {
      emit(log_, "Failed to set host clipboard; paste was not injected");
      if (reply) reply->send_text(R"({"type":"clipboard.error"})");
      co_return Status{};
    }
    if (paste) {
      if (auto pressed = press_shortcut(keyboard_, kKeyV); !pressed) co_return pressed;
    }
    if (reply) reply->send_text(R"({"type":"clipboard.applied"})");
    co_return Status{};
  }

  // Takes the mouse moves queued right behind `event` (a move) and returns the newest; the first
  // other command is kept for the next turn.
  input::InputEvent newest_move(input::InputEvent event) {
    std::uint64_t discarded = 0;
    while (true) {
      InputCommand next;
      bool got = shared_->input_commands.try_receive([&](boost::system::error_code ec, InputCommand value) {
        if (!ec) next = std::move(value);
      });
      if (!got) break;
      auto* next_event = std::get_if<InputEventCommand>(&next);
      if (next_event != nullptr && std::holds_alternative<input::MouseMove>(next_event->event)) {
        event = next_event->event;
        ++discarded;
        continue;
      }
      stashed_ = std::move(next);
      break;
    }
    if (discarded > 0) {
      coalesced_ += discarded;
      if (kCoalescedLines.admits(coalesced_)) {
        emit(log_, fmt::format("Input coalesced {} stale mouse-move events (latest pointer wins)", coalesced_));
      }
    }
    return event;
  }

  std::shared_ptr<SessionShared> shared_;
  input::KeyboardState keyboard_;
  SessionLogSink log_;
  asio::any_io_executor blocking_;
  std::shared_ptr<spdlog::logger> logger_;
  std::optional<InputCommand> stashed_;
  std::uint64_t coalesced_ = 0;
  EveryNth first_success_ = EveryNth::once();
  EveryNth first_error_ = EveryNth::once();
};

}  // namespace

asio::awaitable<Status> run_input_loop(std::shared_ptr<SessionShared> shared,
                                       std::unique_ptr<input::InputInjector> injector, SessionLogSink log,
                                       asio::any_io_executor blocking) {
  InputLoop loop(std::move(shared), std::move(injector), std::move(log), std::move(blocking));
  auto running = loop.run();
  co_return co_await std::move(running);
}

}  // namespace zarn::session::webrtc
