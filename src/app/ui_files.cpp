#include "app/ui_files.hpp"

#include "agent/config/config.hpp"
#include "app/atomic_file.hpp"
#include "common/env.hpp"
#include "common/json.hpp"
#include "common/try.hpp"

namespace zarn::app {
namespace {

// 50 records take a few kilobytes; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr mode_t kFileMode = 0600;

std::filesystem::path beside_config(const agent::Args& args, const char* name) {
  return agent::get_config_path(args).replace_filename(name);
}

Result<SessionRecord> record_from_json(const Json& value) {
  ZARN_TRY(auto object, JsonObject::from(value, "session record"));
  SessionRecord record;
  ZARN_TRY(record.id, object.string("id"));
  ZARN_TRY(record.started_at, object.integer<std::uint64_t>("started_at"));
  ZARN_TRY(record.ended_at, object.optional_integer<std::uint64_t>("ended_at"));
  ZARN_TRY(record.outcome, object.string("outcome"));
  return record;
}

// Any failure here means "no file": the window keeps its defaults.
template <class T>
std::optional<T> read_file_as(const std::filesystem::path& path, Result<T> (*parse)(std::string_view)) {
  try {
    auto text = read_whole_file(path, kMaxFileBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto parsed = parse(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::filesystem::path ui_prefs_path(const agent::Args& args) { return beside_config(args, kUiPrefsFileName); }
std::filesystem::path session_history_path(const agent::Args& args) {
  return beside_config(args, kSessionHistoryFileName);
}

std::string serialize_ui_prefs(const UiPrefs& prefs) {
  Json json = Json::object();
  json["dark_mode"] = prefs.dark_mode;
  return to_pretty_json(json);
}

std::string serialize_session_history(const std::vector<SessionRecord>& history) {
  Json json = Json::array();
  for (const SessionRecord& record : history) {
    Json entry = Json::object();
    entry["id"] = record.id;
    entry["started_at"] = record.started_at;
    entry["ended_at"] = record.ended_at ? Json(*record.ended_at) : Json(nullptr);
    entry["outcome"] = record.outcome;
    json.push_back(std::move(entry));
  }
  return to_pretty_json(json);
}

Result<UiPrefs> parse_ui_prefs(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "UI preferences"));
  ZARN_TRY(auto dark, object.boolean_or("dark_mode", false));
  return UiPrefs{dark};
}

Result<std::vector<SessionRecord>> parse_session_history(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  if (!json.is_array()) return fail("session history is not an array");
  std::vector<SessionRecord> history;
  for (const Json& value : json) {
    ZARN_TRY(auto record, record_from_json(value));
    history.push_back(std::move(record));
  }
  return history;
}

std::optional<UiPrefs> read_ui_prefs(const agent::Args& args) {
  return read_file_as<UiPrefs>(ui_prefs_path(args), parse_ui_prefs);
}

std::vector<SessionRecord> read_session_history(const agent::Args& args) {
  return read_file_as<std::vector<SessionRecord>>(session_history_path(args), parse_session_history)
      .value_or(std::vector<SessionRecord>{});
}

Status write_ui_prefs(const agent::Args& args, bool dark_mode) {
  try {
    return write_file_atomically(ui_prefs_path(args), serialize_ui_prefs(UiPrefs{dark_mode}), kFileMode);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Status save_history(const agent::Args& args, const std::vector<SessionRecord>& history) {
  try {
    return write_file_atomically(session_history_path(args), serialize_session_history(history), kFileMode);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace zarn::app
