#include <string>

#include "agent/events/enrollment_types.hpp"
#include "app/transition_helpers.hpp"
#include "app/transitions.hpp"
#include "common/debug_text.hpp"
#include "common/overloaded.hpp"

namespace zarn::app {
namespace {

namespace ev = agent::events;
using detail::failure_text;

std::string preview_status(const agent::EnrollmentPreflight& preflight) {
  if (preflight.action == agent::kActionAddRegistration) {
    return preflight.requested_tenant_name + " is requesting unattended access to this machine.";
  }
  if (preflight.action == agent::kActionAlreadyRegistered) {
    return preflight.requested_tenant_name + " is already connected. You can refresh that registration now.";
  }
  return "Ready to enroll this device.";
}

Effects on_enrolled(AppState& state, const agent::AgentConfig& config, const AppTime& now) {
  state.enrolling = false;
  state.status_text = state.runtime_active ? "Enrollment complete. Restarting agent..." : "Enrollment complete";
  push_log(state, LogLevel::Info,
           "Enrolled device " + config.device_id + " (" + config.device_name + ") with " +
               std::to_string(config.registrations.size()) + " registration(s)",
           now);
  state.server_url_input = config.server_url;
  state.config = config;
  if (state.runtime_active) {
    push_log(state, LogLevel::Info, std::string("Switching from foreground runtime to managed ") + kServiceModeLabel,
             now);
  }
  return start_service(state);
}

Effects on_handoff(AppState& state, const ev::EnrollmentHandoff& handoff, const AppTime& now) {
  push_log(state, LogLevel::Info, "Received enrollment handoff from another host-agent launcher", now);
  if (state.enrolling) return {};
  state.enrolling = true;
  state.last_error.reset();
  state.status_text = "Checking add-access request...";
  return request_enrollment_preview(handoff.server_url, handoff.enrollment_token);
}

void on_preview_ready(AppState& state, const ev::EnrollmentPreviewReady& ready, const AppTime& now) {
  state.focus_requested = true;
  state.enrolling = false;
  state.status_text = preview_status(ready.preflight);
  push_log(state, LogLevel::Info,
           "Prepared add-access preview for " + ready.preflight.requested_tenant_name + " (" + ready.preflight.action +
               ")",
           now);
  state.pending_access_request = PendingAccessRequest{ready.server_url, ready.enrollment_token, ready.preflight};
}

void on_agent_running(AppState& state, bool running, const AppTime& now) {
  detail::set_runtime_active(state, running, now);
  if (!running && !state.enrolling && !state.last_error) state.status_text = "Agent stopped";
}

void on_update_check(AppState& state, const ev::UpdateCheckFinished& finished, const AppTime& now) {
  state.update_checking = false;
  if (!finished.result) {
    state.update_error = failure_text(finished.result.error());
    push_log(state, LogLevel::Error, "Update check failed: " + *state.update_error, now);
    return;
  }
  const agent::UpdateStatus& status = *finished.result;
  if (status.is_current()) {
    push_log(state, LogLevel::Info, "Host agent is up to date", now);
  } else {
    state.update_dialog_open = true;
    push_log(state, LogLevel::Info, "Update available: v" + status.available->version, now);
  }
  state.update_status = status;
}

void on_update_downloaded(AppState& state, const ev::UpdateDownloaded& downloaded, const AppTime& now) {
  if (!downloaded.result) {
    state.update_downloading = false;
    state.update_error = failure_text(downloaded.result.error());
    push_log(state, LogLevel::Error, "Update download failed: " + *state.update_error, now);
    return;
  }
  push_log(state, LogLevel::Info,
           "Update downloaded to " + debug_quote(downloaded.result->string()) + ", executing installer...", now);
}

void on_update_installed(AppState& state, const ev::UpdateInstalled& installed, const AppTime& now) {
  state.update_downloading = false;
  if (installed.result) {
    push_log(state, LogLevel::Info, "Update installed successfully. Service/application restarting.", now);
    return;
  }
  state.update_error = failure_text(installed.result.error());
  push_log(state, LogLevel::Error, "Update installation failed: " + *state.update_error, now);
}

}  // namespace

Effects apply_event(AppState& state, const agent::AppEvent& event, const AppTime& now) {
  return std::visit(
      Overloaded{
          [&](const ev::Status& e) -> Effects {
            state.status_text = e.text;
            return {};
          },
          [&](const ev::Log& e) -> Effects {
            push_log(state, LogLevel::Info, e.text, now);
            return {};
          },
          [&](const ev::Error& e) -> Effects {
            state.last_error = e.text;
            push_log(state, LogLevel::Error, e.text, now);
            state.enrolling = false;
            return {};
          },
          [&](const ev::Enrolled& e) { return on_enrolled(state, e.config, now); },
          [&](const ev::EnrollmentHandoff& e) { return on_handoff(state, e, now); },
          [&](const ev::EnrollmentPreviewReady& e) -> Effects {
            on_preview_ready(state, e, now);
            return {};
          },
          [&](const ev::ActivateWindow&) -> Effects {
            state.focus_requested = true;
            push_log(state, LogLevel::Info, "Ignored duplicate launcher invocation because this host agent is already open",
                     now);
            return {};
          },
          [&](const ev::QuitRequested&) -> Effects {
            state.quit_requested = true;
            push_log(state, LogLevel::Info, "Quit requested from the tray/menu bar", now);
            return {};
          },
          [&](const ev::AgentRunning& e) -> Effects {
            on_agent_running(state, e.running, now);
            return {};
          },
          [&](const ev::SessionStarted& e) { return detail::record_session_started(state, e.session_id, now, true); },
          [&](const ev::SessionEnded& e) { return detail::record_session_ended(state, e.session_id, now); },
          [&](const ev::Connection& e) -> Effects {
            state.connection = e.status;
            if (e.status != service::ConnectionStatus::Connected) state.last_rtt_ms.reset();
            return {};
          },
          [&](const ev::Heartbeat& e) -> Effects {
            state.last_rtt_ms = e.rtt_ms;
            state.last_heartbeat_at = now.steady;
            return {};
          },
          [&](const ev::UpdateCheckFinished& e) -> Effects {
            on_update_check(state, e, now);
            return {};
          },
          [&](const ev::UpdateDownloadProgress& e) -> Effects {
            state.update_progress = e.fraction;
            return {};
          },
          [&](const ev::UpdateDownloaded& e) -> Effects {
            on_update_downloaded(state, e, now);
            return {};
          },
          [&](const ev::UpdateInstalled& e) -> Effects {
            on_update_installed(state, e, now);
            return {};
          },
      },
      event);
}

}  // namespace zarn::app
