#include "session/webrtc/data_channel_handler.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "clipboard/clipboard_sync.hpp"
#include "common/blocking_call.hpp"
#include "common/debug_text.hpp"
#include "common/log.hpp"
#include "common/overloaded.hpp"
#include "input/input_event.hpp"
#include "session/occurrence_log.hpp"
#include "session/webrtc/bounded_message_queue.hpp"
#include "session/webrtc/control_message.hpp"
#include "session/webrtc/data_channel_messages.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Technician text in a log line: in full up to 4 KiB, beyond that the first 4 KiB and the total
// length, so one message cannot put megabytes into the service's log ring and log file.
constexpr std::size_t kLoggedTextBytes = 4096;

std::string logged_text(std::string_view text) {
  if (text.size() <= kLoggedTextBytes) return debug_quote(text);
  std::size_t cut = kLoggedTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
  return debug_quote(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

using TokenChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The first input event is logged once per process, not per session: it shows that input
// reaches this agent at all, and later sessions would only repeat it.
std::atomic<bool> g_first_input_event_seen{false};

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Queues a command for the input loop, waiting for room. False when the loop is gone.
asio::awaitable<bool> queue_command(const DataChannelSession& session, input::InputCommand command) {
  auto [ec] = co_await session.input_commands->async_send(boost::system::error_code{}, std::move(command),
                                                          asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

void send_or_ignore(const std::shared_ptr<DataChannel>& channel, const std::string& text) {
  (void)channel->send_text(text);
}

// {"message":..,"type":"clipboard.error"}: keys in ascending byte order like every object we write.
std::string clipboard_error(std::string_view message) {
  Json error = Json::object();
  error["message"] = message;
  error["type"] = "clipboard.error";
  return to_compact_json(error);
}

asio::awaitable<void> on_clipboard_set(const DataChannelSession& session, const std::shared_ptr<DataChannel>& channel,
                                       ClipboardSetMessage message) {
  input::ClipboardTextCommand command;
  command.text = std::move(message.text);
  command.clipboard = session.clipboard;
  command.reply = std::make_shared<DataChannelReply>(channel);
  command.paste = message.paste;
  auto queuing = queue_command(session, std::move(command));
  co_await std::move(queuing);
}

asio::awaitable<void> on_clipboard_copy(const DataChannelSession& session, ClipboardCopyMessage message) {
  input::CopyRequestCommand command;
  command.clipboard = session.clipboard;
  command.cut = message.cut;
  auto queuing = queue_command(session, std::move(command));
  co_await std::move(queuing);
}

asio::awaitable<void> on_stream_health(const DataChannelSession& session, StreamHealthMessage message) {
  std::uint64_t level = network_pressure_level(message.rtt_ms, message.loss_percent);
  std::uint64_t previous = session.network_pressure->exchange(level);
  if (previous != level) {
    emit(session.log, fmt::format("Technician network pressure changed to {} (rtt={}ms loss={:.1f}%)",
                                  network_pressure_name(level),
                                  message.rtt_ms ? std::to_string(*message.rtt_ms) : "unknown", message.loss_percent));
  }
  co_return;
}

asio::awaitable<void> on_set_active_display(const DataChannelSession& session, SetActiveDisplayMessage message) {
  session.active_display->store(message.index);
  if (message.index == kAllDisplays) {
    emit(session.log, "Technician switched to All Displays");
  } else {
    emit(session.log, fmt::format("Technician switched to display {}", message.index));
  }
  co_return;
}

asio::awaitable<void> ignore_control_message() { co_return; }

// The control messages of step 3; false when `json` is none of them.
asio::awaitable<bool> handle_control_message(const DataChannelSession& session,
                                             const std::shared_ptr<DataChannel>& channel, const Json& json) {
  auto message = decode_control_message(json);
  if (!message) co_return false;
  auto handling = std::visit(
      Overloaded{
          [&](ClipboardSetMessage& m) { return on_clipboard_set(session, channel, std::move(m)); },
          [&](ClipboardCopyMessage& m) { return on_clipboard_copy(session, m); },
          [&](StreamHealthMessage& m) { return on_stream_health(session, m); },
          [&](SetActiveDisplayMessage& m) { return on_set_active_display(session, m); },
          [](IgnoredControlMessage&) { return ignore_control_message(); },
      },
      *message);
  co_await std::move(handling);
  co_return true;
}

// Clipboard mode, step 2: image transfer messages; true when the message was one.
asio::awaitable<bool> handle_image_message(const DataChannelSession& session, const std::shared_ptr<DataChannel>& channel,
                                           ChannelImageState& images, const Json& message) {
  if (!message.is_object()) co_return false;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string() || !type->get_ref<const std::string&>().starts_with("clipboard.image.")) {
    co_return false;
  }
  std::optional<clipboard::Received> complete;
  bool failed = false;
  auto parsed = clipboard::message_from_json(message);
  if (!parsed) {
    failed = true;
  } else {
    MutexLock lock(images.lock);
    auto received = images.receiver.receive(*parsed);
    if (!received) failed = true;
    else complete = std::move(*received);
  }
  if (failed) {
    send_or_ignore(channel, clipboard_error("Incomplete or invalid clipboard image. Paste was not sent."));
    co_return true;
  }
  if (complete) {
    input::ClipboardImageCommand command;
    command.png = std::move(complete->png);
    command.clipboard = session.clipboard;
    command.reply = std::make_shared<DataChannelReply>(channel);
    command.paste = complete->paste;
    auto queuing = queue_command(session, std::move(command));
    co_await std::move(queuing);
  }
  co_return true;
}

// Delivers one channel's messages to its handler in order, off the GStreamer thread.
class ChannelPump : public std::enable_shared_from_this<ChannelPump> {
 public:
  ChannelPump(std::shared_ptr<DataChannelSession> session, std::shared_ptr<DataChannel> channel, ChannelMode mode)
      : session_(std::move(session)), channel_(std::move(channel)), mode_(mode), bell_(session_->tasks->executor(), 1) {}

  // GStreamer thread: never blocks. While the handler falls behind (the input loop stalls),
  // messages wait here up to the queue's bounds; beyond them they are dropped.
  void push(std::string message) {
    std::uint64_t dropped = 0;
    std::size_t waiting = 0;
    {
      MutexLock lock(mutex_);
      if (!queue_.push(std::move(message))) {
        dropped = queue_.dropped();
        waiting = queue_.size();
      }
    }
    if (dropped == 0) {
      bell_.try_send(boost::system::error_code{});
    } else if (session::should_log_occurrence(dropped)) {
      emit(session_->log, fmt::format("Dropped a message on data channel '{}': {} are waiting to be handled "
                                      "({} dropped so far)",
                                      channel_->label(), waiting, dropped));
    }
  }

  // Any thread: the channel has closed; the task ends once the messages before it are handled.
  void close() {
    closed_.store(true);
    bell_.try_send(boost::system::error_code{});
  }

  // The task owns the pump until its channel closes or the session's group is cancelled.
  void start() {
    session_->tasks->spawn([self = shared_from_this()] { return self->run(); });
  }

 private:
  asio::awaitable<void> run() {
    while (true) {
      std::optional<std::string> next;
      {
        MutexLock lock(mutex_);
        next = queue_.pop();
      }
      if (next) {
        auto handling = handle_data_channel_message(*session_, channel_, mode_, images_, std::move(*next));
        co_await std::move(handling);
        continue;
      }
      if (closed_.load()) co_return;
      // Rung by the next message or by the channel's close.
      auto rung = bell_.async_receive(asio::as_tuple(asio::use_awaitable));
      auto [ec] = co_await std::move(rung);
      if (ec) co_return;
    }
  }

  std::shared_ptr<DataChannelSession> session_;
  std::shared_ptr<DataChannel> channel_;
  ChannelMode mode_;
  ChannelImageState images_;
  Mutex mutex_;
  BoundedMessageQueue queue_ ZARN_GUARDED_BY(mutex_);
  TokenChannel bell_;
  std::atomic<bool> closed_{false};
};

// Clipboard reads happen on the blocking pool under the synchroniser's lock.
struct WatchResult {
  std::optional<clipboard::Content> content;
  bool requested = false;
  std::optional<std::string> error;
};

asio::awaitable<WatchResult> read_clipboard(const DataChannelSession& session, bool include_images) {
  auto read = [clipboard = session.clipboard, lock = session.clipboard_lock, include_images] {
    WatchResult result;
    MutexLock guard(*lock);
    result.requested = clipboard->copy_requested();
    auto changed = clipboard->changed_content(include_images);
    if (!changed) {
      result.error = changed.error().render();
    } else {
      result.content = std::move(*changed);
    }
    return result;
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

asio::awaitable<void> clipboard_watcher(std::shared_ptr<DataChannelSession> session, std::shared_ptr<DataChannel> input) {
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
        send_or_ignore(target, clipboard_error(*result.error));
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
      send_or_ignore(target, clipboard_error("Image clipboard transfer failed. Copy again."));
    }
  }
}

asio::awaitable<void> outbound_forwarder(std::shared_ptr<DataChannelSession> session, std::shared_ptr<DataChannel> input) {
  auto [locked] = co_await session->forwarder_token->async_receive(asio::as_tuple(asio::use_awaitable));
  if (locked) co_return;
  while (true) {
    auto [ec, text] = co_await session->outbound->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    auto state = input->ready_state();
    if (state == DataChannel::ReadyState::kClosed) break;
    if (state == DataChannel::ReadyState::kOpen) (void)input->send_text(text);
  }
  session->forwarder_token->try_send(boost::system::error_code{});
}

}  // namespace

std::shared_ptr<DataChannelSession> new_data_channel_session(std::shared_ptr<TaskScope> tasks,
                                                             asio::any_io_executor blocking) {
  auto session = std::make_shared<DataChannelSession>();
  auto executor = tasks->executor();
  session->tasks = std::move(tasks);
  session->blocking = std::move(blocking);
  session->input_commands = std::make_shared<InputCommandChannel>(executor, kInputCommandCapacity);
  session->network_pressure = new_network_pressure();
  session->clipboard_lock = std::make_shared<Mutex>();
  session->clipboard_slot = std::make_shared<ClipboardChannelSlot>();
  session->outbound = std::make_shared<OutboundTextChannel>(executor, kOutboundTextCapacity);
  session->forwarder_token = std::make_shared<TokenChannel>(executor, 1);
  session->forwarder_token->try_send(boost::system::error_code{});
  session->peer_closing = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  return session;
}

asio::awaitable<void> handle_data_channel_message(const DataChannelSession& session,
                                                  std::shared_ptr<DataChannel> channel, ChannelMode mode,
                                                  ChannelImageState& images, std::string payload) {
  std::string text = lossy_utf8(payload);
  auto parsed = parse_json(text);
  if (mode == ChannelMode::kClipboard) {
    if (text.size() > kMaxClipboardMessageBytes) {
      send_or_ignore(channel, clipboard_error("Clipboard message is too large."));
      co_return;
    }
    if (parsed && co_await handle_image_message(session, channel, images, *parsed)) co_return;
  }
  if (parsed && co_await handle_control_message(session, channel, *parsed)) co_return;
  if (mode == ChannelMode::kClipboard) co_return;

  auto event = input::parse_input_event(text);
  if (!event) {
    emit(session.log, fmt::format("Failed to parse data-channel message: {} (text={})", event.error().render(),
                                  logged_text(text)));
    co_return;
  }
  if (!g_first_input_event_seen.exchange(true)) {
    emit(session.log, "First input event received on data channel: " + input::debug_string(*event));
  }
  input::InputEventCommand command{*event};
  auto [ec] = co_await session.input_commands->async_send(boost::system::error_code{}, std::move(command),
                                                          asio::as_tuple(asio::use_awaitable));
  if (ec) emit(session.log, "Input event dropped (rx closed?): " + ec.message());
}

asio::awaitable<void> on_input_channel_open(std::shared_ptr<DataChannelSession> session, std::shared_ptr<DataChannel> input) {
  // Whatever happens to the announcements, the watcher and the forwarder start below.
  if (auto display_info = display_info_message(session->displays, session->bounds); !display_info) {
    emit(session->log, "display.info serialize error: " + display_info.error().render());
  } else if (auto sent = input->send_text(*display_info); !sent) {
    emit(session->log, "Failed to send display.info on DC open: " + sent.error().render());
  } else {
    emit(session->log, fmt::format("Announced {} display(s) to technician", session->displays.size()));
  }
  if (auto system_info = system_info_message(session->system); !system_info) {
    emit(session->log, "system.info serialize error: " + system_info.error().render());
  } else if (auto sent = input->send_text(*system_info); !sent) {
    emit(session->log, "Failed to send system.info on DC open: " + sent.error().render());
  } else {
    emit(session->log, fmt::format("Announced system info to technician (host={}, user={})", session->system.hostname,
                                   session->system.user_name));
  }
  session->tasks->spawn([session, input] { return clipboard_watcher(session, input); });
  session->tasks->spawn([session, input] { return outbound_forwarder(session, input); });
  co_return;
}

void on_technician_data_channel(const std::shared_ptr<DataChannelSession>& session,
                                const std::shared_ptr<IncomingDataChannel>& channel) {
  const std::string& label = channel->label();
  emit(session->log, fmt::format("Data channel opened: '{}'", label));
  std::optional<ChannelMode> mode;
  if (label == "clipboard") {
    session->clipboard_slot->put(channel);
    mode = ChannelMode::kClipboard;
  } else if (label == "input") {
    session->tasks->spawn([session, channel] { return on_input_channel_open(session, channel); });
    mode = ChannelMode::kInput;
  } else if (label == "pointer") {
    mode = ChannelMode::kPointer;
  }
  if (!mode) return;
  auto pump = std::make_shared<ChannelPump>(session, channel, *mode);
  // The pump's task owns it. The channel holds it weakly: the pump holds the channel, and a
  // strong reference back would keep both (and the webrtcbin channel) alive for good.
  channel->set_message_sink([weak_pump = std::weak_ptr<ChannelPump>(pump)](std::string message) {
    if (auto running = weak_pump.lock()) running->push(std::move(message));
  });
  channel->set_close_sink([weak_pump = std::weak_ptr<ChannelPump>(pump)] {
    if (auto running = weak_pump.lock()) running->close();
  });
  pump->start();
}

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

}  // namespace zarn
