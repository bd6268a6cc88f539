#include "session/webrtc/data_channel_messages.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

namespace zarn::session::webrtc {
namespace {

// nlohmann::json keeps object keys sorted: converting to it sorts every level. Host strings
// (names, the OS description) need not be UTF-8; invalid bytes become U+FFFD.
Result<std::string> sorted_text(const Json& value) {
  try {
    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    return nlohmann::json::parse(value.dump(-1, ' ', false, kReplace)).dump(-1, ' ', false, kReplace);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

}  // namespace

std::uint64_t network_pressure_level(std::optional<std::uint64_t> rtt_ms, double loss_percent) {
  std::uint64_t rtt = rtt_ms.value_or(0);
  if (rtt >= 600 || loss_percent >= 12.0) return 2;
  if (rtt >= 300 || loss_percent >= 4.0) return 1;
  return 0;
}

std::string_view network_pressure_name(std::uint64_t level) {
  switch (level) {
    case 0: return "normal";
    case 1: return "constrained";
    default: return "severe";
  }
}

std::optional<std::uint64_t> parse_active_display_index(const Json& index) {
  if (index.is_number_unsigned()) return index.get<std::uint64_t>() & 0xFFFFFFFFu;
  if (index.is_number_integer()) {
    auto value = index.get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value) & 0xFFFFFFFFu;
  }
  if (!index.is_string()) return std::nullopt;
  std::string text = index.get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  if (text == "all") return 4294967295u;
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Result<std::string> display_info_message(const std::vector<capture::DisplayInfo>& displays,
                                         const VirtualDesktopBounds& bounds) {
  Json message = Json::object();
  message["clipboardImages"] = 1;
  message["clipboardPaste"] = true;
  message["displays"] = capture::to_json(displays);
  message["type"] = "display.info";
  message["virtualDesktop"] = Json{{"height", bounds.height}, {"width", bounds.width}, {"x", bounds.x}, {"y", bounds.y}};
  return sorted_text(message);
}

Result<std::string> system_info_message(const sysinfo::SystemInfo& system) {
  Json message = Json::object();
  message["system"] = sysinfo::to_json(system);
  message["type"] = "system.info";
  return sorted_text(message);
}

std::string clipboard_error_message(std::string_view message) {
  Json error = Json::object();
  error["message"] = message;
  error["type"] = "clipboard.error";
  return to_compact_json(error);
}

VirtualDesktopBounds virtual_desktop_bounds(const std::vector<capture::DisplayInfo>& displays) {
  if (displays.empty()) return {};
  std::int64_t min_x = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_y = min_x;
  std::int64_t max_x = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_y = max_x;
  for (const auto& d : displays) {
    min_x = std::min<std::int64_t>(min_x, d.x);
    min_y = std::min<std::int64_t>(min_y, d.y);
    max_x = std::max<std::int64_t>(max_x, std::int64_t{d.x} + d.width);
    max_y = std::max<std::int64_t>(max_y, std::int64_t{d.y} + d.height);
  }
  VirtualDesktopBounds bounds;
  bounds.x = static_cast<std::int32_t>(min_x);
  bounds.y = static_cast<std::int32_t>(min_y);
  bounds.width = static_cast<std::uint32_t>(std::max<std::int64_t>(1, max_x - min_x));
  bounds.height = static_cast<std::uint32_t>(std::max<std::int64_t>(1, max_y - min_y));
  return bounds;
}

}  // namespace zarn::session::webrtc
