#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/effects.hpp"
#include "common/result.hpp"

// Pieces shared by the transition files; not part of the app's interface.
namespace zarn::app::detail {

inline void append(Effects& to, Effects more) {
  for (auto& e : more) to.push_back(std::move(e));
}

// The error of a failed step with its whole chain of causes.
inline std::string failure_text(const Error& error) { return error.render(); }

// Sets `runtime_active`; the uptime counts from the moment the runtime was first seen active.
void set_runtime_active(AppState& state, bool active, const AppTime& now);

// A new calendar day starts a new daily session count.
void roll_session_day(AppState& state, const AppTime& now);
// Folds the service's running session total into the daily count.
void count_service_sessions(AppState& state, std::uint32_t service_total);

// The history bookkeeping of a session start and end. `counted` adds the start to the daily
// count (a start seen in the service's state is counted by the service already).
Effects record_session_started(AppState& state, const std::string& id, const AppTime& now, bool counted);
Effects record_session_ended(AppState& state, const std::string& id, const AppTime& now);
// Follows the service's active session: ends the one that is gone, starts (or, after a restart
// of this window, takes up again) the one that is new.
Effects observe_active_session(AppState& state, const std::optional<std::string>& active, const AppTime& now);

std::string service_label(ManagedServiceState state);

}  // namespace zarn::app::detail
