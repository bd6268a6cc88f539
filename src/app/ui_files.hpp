#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/args.hpp"
#include "app/session_record.hpp"
#include "common/result.hpp"

// The window's own two files beside the agent configuration: the colour scheme and the history
// of remote sessions. Best effort: a missing or damaged file gives the defaults, a failed write
// changes nothing in memory. Only the UI thread reads and writes them.
namespace zarn::app {

inline constexpr const char* kUiPrefsFileName = "zarn_ui_prefs.json";
inline constexpr const char* kSessionHistoryFileName = "zarn_session_history.json";

struct UiPrefs {
  bool dark_mode = false;
  bool operator==(const UiPrefs&) const = default;
};

// The configuration file's path with its file name replaced.
std::filesystem::path ui_prefs_path(const agent::Args& args);
std::filesystem::path session_history_path(const agent::Args& args);

// Pretty JSON, two-space indentation, no trailing newline; `ended_at` always written.
std::string serialize_ui_prefs(const UiPrefs& prefs);
std::string serialize_session_history(const std::vector<SessionRecord>& history);
// Strict: a duplicate key, a wrong type or a missing required key fails the whole document.
Result<UiPrefs> parse_ui_prefs(std::string_view text);
Result<std::vector<SessionRecord>> parse_session_history(std::string_view text);

// None / empty on any problem; never throws.
std::optional<UiPrefs> read_ui_prefs(const agent::Args& args);
std::vector<SessionRecord> read_session_history(const agent::Args& args);

// Atomic replacement; the directory is not created. Callers ignore the result.
Status write_ui_prefs(const agent::Args& args, bool dark_mode);
Status save_history(const agent::Args& args, const std::vector<SessionRecord>& history);

}  // namespace zarn::app
