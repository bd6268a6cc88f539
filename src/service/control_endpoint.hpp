#pragma once

#include <cstdint>

namespace zarn::service {

inline constexpr std::uint16_t kServiceControlPort = 43118;
inline constexpr const char* kServiceControlHost = "127.0.0.1";

// The control port both ends use: 43118, or ZARN_SERVICE_CONTROL_PORT when it holds a valid
// port number (lets tests and side-by-side installs run a private runtime).
std::uint16_t service_control_port();

}  // namespace zarn::service
