#include "session/webrtc/data_channel_handler.hpp"

#include <atomic>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/debug_text.hpp"
#include "common/overloaded.hpp"
#include "input/input_event.hpp"
#include "session/webrtc/channel_pump.hpp"
#include "session/webrtc/clipboard_watcher.hpp"
#include "session/webrtc/control_message.hpp"
#include "session/webrtc/data_channel_messages.hpp"
#include "session/webrtc/outbound_forwarder.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;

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

// The first input event is logged once per process, not per session: it shows that input
// reaches this agent at all, and later sessions would only repeat it.
std::atomic<bool> g_first_input_event_seen{false};

// Queues a command for the input loop, waiting for room. False when the loop is gone.
asio::awaitable<bool> queue_command(const DataChannelSession& session, InputCommand command) {
  auto [ec] = co_await session.shared->input_commands.async_send(boost::system::error_code{}, std::move(command),
                                                                asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<void> on_clipboard_set(const DataChannelSession& session, const std::shared_ptr<DataChannel>& channel,
                                       ClipboardSetMessage message) {
  ClipboardTextCommand command;
  command.text = std::move(message.text);
  command.reply = std::make_shared<DataChannelReply>(channel);
  command.paste = message.paste;
  auto queuing = queue_command(session, std::move(command));
  co_await std::move(queuing);
}

asio::awaitable<void> on_clipboard_copy(const DataChannelSession& session, ClipboardCopyMessage message) {
  CopyRequestCommand command;
  command.cut = message.cut;
  auto queuing = queue_command(session, std::move(command));
  co_await std::move(queuing);
}

asio::awaitable<void> on_stream_health(const DataChannelSession& session, StreamHealthMessage message) {
  std::uint64_t level = network_pressure_level(message.rtt_ms, message.loss_percent);
  std::uint64_t previous = session.shared->network_pressure->exchange(level);
  if (previous != level) {
    emit(session.log, fmt::format("Technician network pressure changed to {} (rtt={}ms loss={:.1f}%)",
                                  network_pressure_name(level),
                                  message.rtt_ms ? std::to_string(*message.rtt_ms) : "unknown", message.loss_percent));
  }
  co_return;
}

asio::awaitable<void> on_set_active_display(const DataChannelSession& session, SetActiveDisplayMessage message) {
  session.shared->active_display->store(message.index);
  if (message.index == kAllDisplays) {
    emit(session.log, "Technician switched to All Displays");
  } else {
    emit(session.log, fmt::format("Technician switched to display {}", message.index));
  }
  co_return;
}

asio::awaitable<void> ignore_control_message() { co_return; }

// The control messages every channel takes (clipboard set and copy, stream health, display
// selection, and those ignored on purpose); false when `json` is none of them.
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

// On "clipboard": the "clipboard.image.*" transfer messages, reassembled into an image for the
// input loop; true when the message was one.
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
    (void)channel->send_text(clipboard_error_message("Incomplete or invalid clipboard image. Paste was not sent."));
    co_return true;
  }
  if (complete) {
    ClipboardImageCommand command;
    command.png = std::move(complete->png);
    command.reply = std::make_shared<DataChannelReply>(channel);
    command.paste = complete->paste;
    auto queuing = queue_command(session, std::move(command));
    co_await std::move(queuing);
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> handle_data_channel_message(const DataChannelSession& session,
                                                  std::shared_ptr<DataChannel> channel, ChannelMode mode,
                                                  ChannelImageState& images, std::string payload) {
  std::string text = lossy_utf8(payload);
  auto parsed = parse_json(text);
  if (mode == ChannelMode::kClipboard) {
    if (text.size() > kMaxClipboardMessageBytes) {
      (void)channel->send_text(clipboard_error_message("Clipboard message is too large."));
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
  InputEventCommand command{*event};
  auto [ec] = co_await session.shared->input_commands.async_send(boost::system::error_code{}, std::move(command),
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
  session->tasks->spawn([session, input] { return run_clipboard_watcher(session, input); });
  session->tasks->spawn([session, input] { return run_outbound_forwarder(session, input); });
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

}  // namespace zarn::session::webrtc
