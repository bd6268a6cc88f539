#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace zarn::log {

// Log targets: the module path of the emitting code, as the system's logs have always shown it.
inline constexpr std::string_view kAgent = "linux_host_agent::agent";
inline constexpr std::string_view kService = "linux_host_agent::service";
inline constexpr std::string_view kApp = "linux_host_agent::app";
inline constexpr std::string_view kUpdater = "linux_host_agent::updater";
inline constexpr std::string_view kTransport = "session_core::transport_webrtc";
inline constexpr std::string_view kCapture = "session_core::capture_linux";
inline constexpr std::string_view kSession = "session_core::linux_session";
inline constexpr std::string_view kInput = "session_core::input_linux";
inline constexpr std::string_view kEncoder = "session_core::encoder_h264";
inline constexpr std::string_view kClipboard = "clipboard_core";

// Sets up stderr logging with the level filter from SPDLOG_LEVEL (default "info"). The filter
// is a comma list of `level` and `target=level`; a target entry also covers its sub-targets
// ("linux_host_agent=debug" covers "linux_host_agent::agent"), the longest match wins.
// Idempotent; loggers created before the call are reconfigured.
void init_from_env();

// Applies a filter text as above; used by init_from_env and by tests.
void apply_filter(std::string_view filter);

// The logger of one target, created on first use with the current filter. Thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace zarn::log
