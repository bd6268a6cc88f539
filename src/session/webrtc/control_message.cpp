#include "session/webrtc/control_message.hpp"

#include <utility>

#include "session/webrtc/data_channel_messages.hpp"

namespace zarn::session::webrtc {
namespace {

// The technician's page is lenient with optional fields; a wrong type means the default.
template <class T>
T value_or(Result<T> field, T fallback) {
  return field ? std::move(field).value() : std::move(fallback);
}

ControlMessage decode_clipboard_set(const JsonObject& object) {
  auto text = object.string("text");
  if (!text) return IgnoredControlMessage{};
  return ClipboardSetMessage{std::move(text).value(), value_or(object.boolean_or("paste", false), false)};
}

ControlMessage decode_clipboard_copy(const JsonObject& object) {
  return ClipboardCopyMessage{value_or(object.boolean_or("cut", false), false)};
}

ControlMessage decode_stream_health(const JsonObject& object) {
  const Json* loss = object.find("lossPercent");
  return StreamHealthMessage{value_or(object.optional_integer<std::uint64_t>("rttMs"), std::optional<std::uint64_t>{}),
                             loss != nullptr && loss->is_number() ? loss->get<double>() : 0.0};
}

ControlMessage decode_set_active_display(const JsonObject& object) {
  const Json* index_value = object.find("index");
  if (index_value == nullptr) return IgnoredControlMessage{};
  auto index = parse_active_display_index(*index_value);
  if (!index) return IgnoredControlMessage{};
  return SetActiveDisplayMessage{*index};
}

}  // namespace

std::optional<ControlMessage> decode_control_message(const Json& message) {
  auto object = JsonObject::from(message, "control message");
  if (!object) return std::nullopt;
  auto type = object->string("type");
  if (!type) return std::nullopt;
  if (*type == "clipboard.set" || *type == "clipboard") return decode_clipboard_set(*object);
  if (*type == "clipboard.copy") return decode_clipboard_copy(*object);
  if (*type == "stream.health") return decode_stream_health(*object);
  if (*type == "display.set_active") return decode_set_active_display(*object);
  return std::nullopt;
}

}  // namespace zarn::session::webrtc
