#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace zarn::service {

inline constexpr const char* kAutostartApplicationId = "com.brimvak.zarnsupport.host-agent";

// $XDG_CONFIG_HOME/autostart/<app id>.desktop, or $HOME/.config/autostart/... when it is unset.
Result<std::filesystem::path> linux_autostart_entry_path();

// Quotes a path for the Exec key of a desktop entry: backslash, double quote, "$" and backquote
// are escaped and the whole is wrapped in double quotes. Invalid UTF-8 becomes U+FFFD.
std::string linux_desktop_exec_quote(const std::filesystem::path& path);

// The per-user autostart entry that starts `program --service --config-path config`.
std::string linux_autostart_entry_text(const std::filesystem::path& program, const std::filesystem::path& config);

}  // namespace zarn::service
