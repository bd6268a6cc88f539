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

void roll_session_day(AppState& state, const AppTime& now) {
  if (now.local_day == state.sessions_day) return;
  state.sessions_day = now.local_day;
  state.sessions_today = 0;
  state.service_sessions_baseline = state.last_service_sessions.value_or(0);
}

void count_service_sessions(AppState& state, std::uint32_t service_total) {
  // A total below the day's baseline means the service started afresh since.
  if (service_total < state.service_sessions_baseline) state.service_sessions_baseline = 0;
  state.sessions_today = service_total - state.service_sessions_baseline;
  state.last_service_sessions = service_total;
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

Effects observe_active_session(AppState& state, const std::optional<std::string>& active, const AppTime& now) {
  if (active == state.active_session_id) return {};
  Effects out;
  if (state.active_session_id) {
    // A copy: ending the session resets the field the id would otherwise refer to.
    const std::string ended = *state.active_session_id;
    append(out, record_session_ended(state, ended, now));
  }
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

std::string service_label(ManagedServiceState state) {
  return std::string(service::managed_service_state_label(state));
}

}  // namespace zarn::app::detail
