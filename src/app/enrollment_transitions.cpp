#include "agent/events/enrollment_types.hpp"
#include "app/transition_helpers.hpp"
#include "app/transitions.hpp"

// Enrollment from the form and the add-access request handed over by a second launcher:
// Idle -> Checking (handoff, `enrolling`) -> Pending (preview ready) -> Approved or Dismissed.
namespace zarn::app {

Effects begin_enrollment_with(AppState& state, const std::string& server_url, const std::string& token) {
  if (state.enrolling) return {};
  if (server_url.empty()) {
    state.last_error = "Server URL is required.";
    return {};
  }
  if (token.empty()) {
    state.last_error = "Enrollment token is required.";
    return {};
  }
  state.enrolling = true;
  state.last_error.reset();
  state.server_url_input = server_url;
  state.token_input = token;
  state.status_text = "Enrolling device...";
  return {effect::Enroll{server_url, token}};
}

Effects request_enrollment_preview(const std::string& server_url, const std::string& token) {
  return {effect::PreviewEnrollment{server_url, token}};
}

Effects approve_access_request(AppState& state, const AppTime& now) {
  if (!state.pending_access_request) return {};
  PendingAccessRequest request = std::move(*state.pending_access_request);
  state.pending_access_request.reset();
  if (request.preflight.action == agent::kActionAlreadyRegistered) {
    const std::string& tenant = request.preflight.requested_tenant_name;
    state.status_text = tenant + " is already connected to this machine.";
    push_log(state, LogLevel::Info, "Skipped duplicate enrollment because " + tenant + " is already attached", now);
    return {effect::ClearStagedEnrollment{}};
  }
  return begin_enrollment_with(state, request.server_url, request.token);
}

void dismiss_access_request(AppState& state, const AppTime& now) {
  if (!state.pending_access_request) return;
  state.pending_access_request.reset();
  state.status_text = "Add-access request dismissed";
  push_log(state, LogLevel::Info, "Dismissed pending add-access request", now);
}

}  // namespace zarn::app
