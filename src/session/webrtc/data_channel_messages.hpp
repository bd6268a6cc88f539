#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_backend.hpp"
#include "common/env.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "session/webrtc/session_channels.hpp"
#include "sysinfo/system_info.hpp"

namespace zarn::session::webrtc {

// Pure pieces of the data-channel protocol.

// 2 "severe" when rtt >= 600 ms or loss >= 12 %; 1 "constrained" when rtt >= 300 or loss >= 4;
// else 0 "normal". An absent rtt counts as 0.
std::uint64_t network_pressure_level(std::optional<std::uint64_t> rtt_ms, double loss_percent);
std::string_view network_pressure_name(std::uint64_t level);

// The "index" of "display.set_active": a non-negative integer (low 32 bits), or a string:
// "all" (any case) or decimal digits with an optional leading "+" that fit in 32 bits.
std::optional<std::uint64_t> parse_active_display_index(const Json& index);

// {"clipboardImages":1,"clipboardPaste":true,"displays":[..],"type":"display.info",
//  "virtualDesktop":{..}} with the keys sorted at every level. Invalid UTF-8 in the names is
// replaced with U+FFFD.
Result<std::string> display_info_message(const std::vector<capture::DisplayInfo>& displays,
                                         const VirtualDesktopBounds& bounds);
// {"system":{..},"type":"system.info"} with the keys sorted at every level; invalid UTF-8 is
// replaced as above.
Result<std::string> system_info_message(const sysinfo::SystemInfo& system);

// {"message":..,"type":"clipboard.error"}: what the technician is told when a clipboard
// transfer fails.
std::string clipboard_error_message(std::string_view message);

// The bounds covering `displays`; (0, 0, 1, 1) for none.
VirtualDesktopBounds virtual_desktop_bounds(const std::vector<capture::DisplayInfo>& displays);

}  // namespace zarn::session::webrtc

