#include "session/webrtc/gst_data_channel.hpp"

#include <utility>

#include "common/log.hpp"
#include "session/occurrence_log.hpp"
#include "session/webrtc/gst_handle.hpp"

namespace zarn::session::webrtc {

std::shared_ptr<GstDataChannel> GstDataChannel::wrap(GstWebRTCDataChannel* channel,
                                                     std::shared_ptr<gst::CallbackFailures> failures) {
  std::shared_ptr<GstDataChannel> wrapped(new GstDataChannel(channel, std::move(failures)));
  wrapped->connect_signals();
  return wrapped;
}

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<gst::CallbackFailures> failures)
    : channel_(static_cast<GstWebRTCDataChannel*>(g_object_ref(channel))), failures_(std::move(failures)) {
  gchar* label = nullptr;
  g_object_get(channel_.get(), "label", &label, nullptr);
  label_ = gst::take_string(label);
}

void GstDataChannel::connect_signals() {
  auto self = shared_from_this();
  handlers_.push_back(
      gst::connect_weak<&GstDataChannel::on_message_string>(channel_.get(), "on-message-string", self));
  handlers_.push_back(gst::connect_weak<&GstDataChannel::on_message_data>(channel_.get(), "on-message-data", self));
  handlers_.push_back(gst::connect_weak<&GstDataChannel::on_close>(channel_.get(), "on-close", self));
}

void GstDataChannel::on_message_string(GstWebRTCDataChannel*, gchar* text) {
  if (text != nullptr) on_piece(std::string_view(text));
}

void GstDataChannel::on_message_data(GstWebRTCDataChannel*, GBytes* data) {
  if (data == nullptr) return;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
  on_piece(bytes == nullptr ? std::string_view() : std::string_view(bytes, size));
}

void GstDataChannel::on_close(GstWebRTCDataChannel*) {
  std::function<void()> sink;
  {
    MutexLock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    sink = std::move(close_sink_);
  }
  if (sink) sink();
}

void GstDataChannel::on_piece(std::string_view piece) {
  MessageJoiner::Outcome outcome;
  {
    MutexLock lock(mutex_);
    outcome = joiner_.push(piece);
  }
  if (outcome.dropped_oversized) {
    log::get(log::kTransport)->warn("Dropped a data-channel message over {} bytes on '{}'", kMaxIncomingMessageBytes,
                                    label_);
  }
  if (outcome.message) deliver(std::move(*outcome.message));
}

void GstDataChannel::deliver(std::string message) {
  std::function<void(std::string)> sink;
  std::uint64_t dropped = 0;
  {
    MutexLock lock(mutex_);
    if (!sink_) {
      if (!pending_.push(std::move(message))) dropped = pending_.dropped();
    } else {
      sink = sink_;
    }
  }
  if (sink) {
    sink(std::move(message));
  } else if (dropped > 0 && session::should_log_occurrence(dropped)) {
    log::get(log::kTransport)->warn("Dropped a message on data channel '{}' before it had a handler ({} dropped so far)",
                                    label_, dropped);
  }
}

void GstDataChannel::set_message_sink(std::function<void(std::string)> sink) {
  BoundedMessageQueue early;
  {
    MutexLock lock(mutex_);
    sink_ = sink;
    std::swap(early, pending_);
  }
  while (auto message = early.pop()) sink(std::move(*message));
}

void GstDataChannel::set_close_sink(std::function<void()> on_closed) {
  {
    MutexLock lock(mutex_);
    if (!closed_) {
      close_sink_ = std::move(on_closed);
      on_closed = nullptr;
    }
  }
  if (on_closed) {
    on_closed();
    return;
  }
  // A channel that closed before "on-close" was connected tells only through its state. Read
  // outside our lock: webrtcbin may hold the channel's own lock while it signals.
  if (ready_state() == ReadyState::kClosed) on_close(nullptr);
}

DataChannel::ReadyState GstDataChannel::ready_state() const {
  GstWebRTCDataChannelState state{};
  g_object_get(channel_.get(), "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return ReadyState::kOpen;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return ReadyState::kClosing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return ReadyState::kClosed;
    default:
      return ReadyState::kConnecting;
  }
}

std::uint64_t GstDataChannel::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(channel_.get(), "buffered-amount", &amount, nullptr);
  return amount;
}

Status GstDataChannel::send_text(std::string_view text) {
  if (ready_state() != ReadyState::kOpen) return fail("Data channel '" + label_ + "' is not open");
  std::string copy(text);
  GError* raw_error = nullptr;
  if (!gst_webrtc_data_channel_send_string_full(channel_.get(), copy.c_str(), &raw_error)) {
    gst::ErrorPtr error(raw_error);
    return fail("Data channel '" + label_ + "' refused the message: " +
                (error ? std::string(error->message) : std::string("unknown error")));
  }
  return {};
}

}  // namespace zarn::session::webrtc
