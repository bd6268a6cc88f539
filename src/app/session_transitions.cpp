#include <limits>

#include "app/transition_helpers.hpp"
#include "app/transitions.hpp"

namespace zarn::app::detail {

void set_runtime_active(AppState& state, bool active, const AppTime& now) {
  state.runtime_active = active;
  if (!active) {
    state.agent_started_at.reset();
  } else if (!state.agent_started_at) {
    state.agent_started_at = now.steady;
  }
}

Effects record_session_started(AppState& state, const std::string& id, const AppTime& now, bool counted) {
  state.active_session_id = id;
  state.session_started_at = now.steady;
  state.log_drawer_open = true;
  if (counted && state.sessions_today < std::numeric_limits<std::uint32_t>::max()) ++state.sessions_today;
  state.history.push_back(SessionRecord{id, unix_seconds(now.wall), std::nullopt, kOutcomeActive});
  if (state.history.size() > kHistoryLimit) {
    state.history.erase(state.history.begin(),
                        state.history.begin() + static_cast<std::ptrdiff_t>(state.history.size() - kHistoryLimit));
  }
  push_log(state, LogLevel::Info, "▶ Session " + id + " started", now);
  return {effect::SaveHistory{}};
}

Effects record_session_ended(AppState& state, const std::string& id, const AppTime& now) {
  if (state.active_session_id == id) {
    state.active_session_id.reset();
    state.session_started_at.reset();
  }
  for (auto record = state.history.rbegin(); record != state.history.rend(); ++record) {
    if (record->id != id) continue;
    if (!record->ended_at) {
      record->ended_at = unix_seconds(now.wall);
      record->outcome = kOutcomeEnded;
    }
    break;
  }
  push_log(state, LogLevel::Info, "■ Session " + id + " ended", now);
  return {effect::SaveHistory{}};
}

namespace {

// Closes, without a log line, every open record but the one of `keep`; true when one changed.
bool close_stale_records(AppState& state, const std::optional<std::string>& keep, const AppTime& now) {
  bool changed = false;
  for (SessionRecord& record : state.history) {
    if (record.ended_at || record.id == keep) continue;
    record.ended_at = unix_seconds(now.wall);
    record.outcome = kOutcomeEnded;
    changed = true;
  }
  return changed;
}

}  // namespace

Effects observe_active_session(AppState& state, const std::optional<std::string>& active, const AppTime& now) {
  Effects out;
  if (active == state.active_session_id) {
    if (close_stale_records(state, active, now)) out.emplace_back(effect::SaveHistory{});
    return out;
  }
  if (state.active_session_id) {
    // A copy: ending the session resets the field the id would otherwise refer to.
    const std::string ended = *state.active_session_id;
    append(out, record_session_ended(state, ended, now));
  }
  const bool closed = close_stale_records(state, active, now);
  if (closed && out.empty()) out.emplace_back(effect::SaveHistory{});
  if (!active) return out;
  for (auto record = state.history.rbegin(); record != state.history.rend(); ++record) {
    if (record->id != *active) continue;
    if (record->ended_at) break;
    // Still open in the history: this window was restarted during the session.
    const std::uint64_t now_s = unix_seconds(now.wall);
    const std::uint64_t age = now_s > record->started_at ? now_s - record->started_at : 0;
    state.active_session_id = active;
    state.session_started_at = now.steady - std::chrono::seconds(age);
    return out;
  }
  append(out, record_session_started(state, *active, now, /*counted=*/false));
  return out;
}

Effects end_runtime_view(AppState& state, const AppTime& now) {
  state.connection = service::ConnectionStatus::Disconnected;
  state.last_rtt_ms.reset();
  return observe_active_session(state, std::nullopt, now);
}

std::string service_label(ManagedServiceState state) {
  return std::string(service::managed_service_state_label(state));
}

}  // namespace zarn::app::detail
