/*
 * Builds spdlog loggers that share one stderr sink and a level filter parsed from text.
 * apply_filter replaces the filter, sets the global pattern and re-levels every registered logger.
 * get creates missing loggers on demand with the current filter. One mutex guards the filter and
 * the lazily created sink, and get checks the registry again under that mutex so two threads
 * cannot both create the same logger.
 */
#include "common/log.hpp"
#include "common/mutex.hpp"

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace zarn::log {
namespace {

struct Filter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  // The longest matching prefix wins: for target a::b::c with entries a=warn and a::b=debug, a::b
  // covers it at length 4 and gives debug. A prefix only covers whole path segments, so a does not
  // cover ab, and a tie goes to the later entry.
  spdlog::level::level_enum level_for(std::string_view target) const {
    std::size_t best_length = 0;
    spdlog::level::level_enum level = default_level;
    for (const auto& [prefix, prefix_level] : targets) {
      bool covers = target == prefix ||
                    (target.size() > prefix.size() && target.starts_with(prefix) &&
                     target.substr(prefix.size(), 2) == "::");
      if (covers && prefix.size() >= best_length) {
        best_length = prefix.size();
        level = prefix_level;
      }
    }
    return level;
  }
};

Mutex g_mutex;
Filter g_filter ZARN_GUARDED_BY(g_mutex);
std::shared_ptr<spdlog::sinks::sink> g_sink ZARN_GUARDED_BY(g_mutex);

std::shared_ptr<spdlog::sinks::sink> sink_locked() ZARN_REQUIRES(g_mutex) {
  if (!g_sink) {
    // SPDLOG_STYLE (never / always / auto) decides colouring like other facilities' style variable.
    auto mode = spdlog::color_mode::automatic;
    // The variable is read only when the first logger needs the sink, so later changes to it have
    // no effect.
    if (const char* style = std::getenv("SPDLOG_STYLE")) {
      std::string_view s(style);
      if (s == "never") mode = spdlog::color_mode::never;
      if (s == "always") mode = spdlog::color_mode::always;
    }
    g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  }
  return g_sink;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool parse_level(const std::string& text, spdlog::level::level_enum& out) {
  std::string lower;
  // Level names match case-insensitively, so WARN and Warning both give warn.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") out = spdlog::level::trace;
  else if (lower == "debug") out = spdlog::level::debug;
  else if (lower == "info") out = spdlog::level::info;
  else if (lower == "warn" || lower == "warning") out = spdlog::level::warn;
  else if (lower == "error") out = spdlog::level::err;
  else if (lower == "off") out = spdlog::level::off;
  else return false;
  return true;
}

Filter parse_filter(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Empty items, e.g. from a trailing comma, are skipped.
    if (item.empty()) continue;
    auto eq = item.find('=');
    spdlog::level::level_enum level{};
    if (eq == std::string::npos) {
      if (parse_level(item, level)) filter.default_level = level;
      else filter.targets.emplace_back(item, spdlog::level::trace);  // a bare target enables it fully
    } else if (parse_level(trim(std::string_view(item).substr(eq + 1)), level)) {
      filter.targets.emplace_back(trim(std::string_view(item).substr(0, eq)), level);
    }
  }
  return filter;
}

}  // namespace

void apply_filter(std::string_view filter_text) {
  MutexLock lock(g_mutex);
  g_filter = parse_filter(filter_text);
  // UTC timestamps with a literal Z and the level padded to five characters; %^ and %$ mark the
  // coloured range.
  spdlog::set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) ZARN_REQUIRES(g_mutex) {
    logger->set_level(g_filter.level_for(logger->name()));
  });
}

void init_from_env() {
  const char* env = std::getenv("SPDLOG_LEVEL");
  apply_filter(env != nullptr ? env : "info");
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  MutexLock lock(g_mutex);
  // Checked again under the lock, because another thread may have registered the name between the
  // first lookup and here.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, sink_locked());
  spdlog::initialize_logger(logger);  // applies the registry's pattern
  logger->set_level(g_filter.level_for(name));
  return logger;
}

}  // namespace zarn::log
