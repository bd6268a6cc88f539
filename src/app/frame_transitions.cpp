#include "app/transition_helpers.hpp"
#include "app/transitions.hpp"
#include "updater/check_schedule.hpp"

namespace zarn::app {

Effects begin_frame(AppState& state, bool close_requested, const AppTime& now) {
  Effects out;
  if (state.style_dirty) {
    out.emplace_back(effect::ApplyStyle{});
    state.style_dirty = false;
  }
  if (state.quit_requested) {
    out.emplace_back(effect::CloseWindow{});
  } else if (close_requested) {
    // Closing only hides the window while the tray item can bring it back.
    if (state.tray_running) {
      out.emplace_back(effect::HideWindow{});
      push_log(state, LogLevel::Info, "Host agent hidden to the system tray", now);
    } else {
      push_log(state, LogLevel::Info, "Window close ignored because the host agent tray is unavailable", now);
    }
  }
  return out;
}

Effects end_frame(AppState& state, const AppTime& now) {
  Effects out;
  // First: what follows a service call waits in its lane, and a call to a wedged runtime takes
  // seconds to give up.
  if (state.focus_requested) {
    out.emplace_back(effect::FocusWindow{});
    state.focus_requested = false;
  }
  if (updater::update_check_due(state.last_update_check_at, now.steady)) {
    detail::append(out, trigger_update_check(state, now));
  }
  // One service call at a time: the poll waits while another runs.
  if (state.service_state != ManagedServiceState::NotInstalled && !state.service_call_pending &&
      (!state.last_service_poll_at || now.steady - *state.last_service_poll_at >= kServicePollInterval)) {
    out.emplace_back(effect::QueryServiceState{effect::ServiceQuery::Poll});
  }
  return out;
}

std::chrono::milliseconds repaint_interval(const AppState& state) {
  return state.active_session_id ? std::chrono::milliseconds(80) : std::chrono::milliseconds(500);
}

}  // namespace zarn::app
