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

// The history bookkeeping of a session start and end. `counted` adds the start to the session
// count (a start seen in the service's state is counted by the service already).
Effects record_session_started(AppState& state, const std::string& id, const AppTime& now, bool counted);
Effects record_session_ended(AppState& state, const std::string& id, const AppTime& now);
// Follows the service's active session: ends the one that is gone, starts (or, after a restart
// of this window, takes up again) the one that is new. Records still open for any other session
// (left by a window that closed during it) are closed: the runtime no longer runs them.
Effects observe_active_session(AppState& state, const std::optional<std::string>& active, const AppTime& now);
// The runtime stopped: its connection, round trip and session end with it.
Effects end_runtime_view(AppState& state, const AppTime& now);

std::string service_label(ManagedServiceState state);

}  // namespace zarn::app::detail
