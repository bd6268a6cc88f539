// Enrollment from the form, and the add-access request a second launcher hands over:
// Idle -> Checking -> Pending -> Approved / Dismissed, with a failed preview back to Idle.
#include <gtest/gtest.h>

#include "app/transitions.hpp"
#include "unit/app/app_test_support.hpp"

namespace zarn::app {
namespace {

namespace ev = agent::events;
using test::last_log;

agent::EnrollmentPreflight preflight(const std::string& action, const std::string& tenant) {
  agent::EnrollmentPreflight p;
  p.action = action;
  p.requested_tenant_id = "t-" + tenant;
  p.requested_tenant_name = tenant;
  return p;
}

TEST(Enrollment, FormChecksItsFieldsAndStartsOnce) {
  struct Case {
    const char* name;
    bool already_enrolling;
    std::string url, token;
    std::optional<std::string> error;
    Effects effects;
  };
  const Case cases[] = {
      {"running", true, "https://cp", "tok", std::nullopt, {}},
      {"no url", false, "", "tok", "Server URL is required.", {}},
      {"no token", false, "https://cp", "", "Enrollment token is required.", {}},
      {"both", false, "https://cp", "tok", std::nullopt, {effect::Enroll{"https://cp", "tok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    state.enrolling = c.already_enrolling;
    const Effects effects = begin_enrollment_with(state, c.url, c.token);
    EXPECT_EQ(state.last_error, c.error);
    EXPECT_EQ(effects, c.effects);
    if (!c.effects.empty()) {
      EXPECT_TRUE(state.enrolling);
      EXPECT_EQ(state.status_text, "Enrolling device...");
      EXPECT_EQ(state.token_input, "tok");
    }
  }
}

TEST(AccessRequest, HandoffPreviewApprove) {
  test::Timeline time;
  AppState state;
  state.last_error = "old";

  Effects effects = apply_event(state, ev::EnrollmentHandoff{"https://cp", "tok-1"}, time.now);
  EXPECT_EQ(effects, (Effects{effect::PreviewEnrollment{"https://cp", "tok-1"}}));
  EXPECT_TRUE(state.enrolling);
  EXPECT_FALSE(state.last_error);
  EXPECT_EQ(state.status_text, "Checking add-access request...");
  EXPECT_EQ(last_log(state), "Received enrollment handoff from another host-agent launcher");

  // A second launcher while the first is being checked: logged and dropped.
  effects = apply_event(state, ev::EnrollmentHandoff{"https://cp", "tok-2"}, time.now);
  EXPECT_TRUE(effects.empty());
  EXPECT_EQ(last_log(state), "Received enrollment handoff from another host-agent launcher");

  apply_event(state, ev::EnrollmentPreviewReady{"https://cp", "tok-1", preflight("add-registration", "Acme")}, time.now);
  EXPECT_FALSE(state.enrolling);
  EXPECT_TRUE(state.focus_requested);
  EXPECT_EQ(state.status_text, "Acme is requesting unattended access to this machine.");
  EXPECT_EQ(last_log(state), "Prepared add-access preview for Acme (add-registration)");

  // A newer preview replaces the pending one.
  apply_event(state, ev::EnrollmentPreviewReady{"https://cp2", "tok-3", preflight("add-registration", "Beta")},
              time.now);
  ASSERT_TRUE(state.pending_access_request);
  EXPECT_EQ(state.pending_access_request->token, "tok-3");

  effects = approve_access_request(state, time.now);
  EXPECT_FALSE(state.pending_access_request);
  EXPECT_EQ(effects, (Effects{effect::Enroll{"https://cp2", "tok-3"}}));
  EXPECT_EQ(state.status_text, "Enrolling device...");
}

TEST(AccessRequest, ApprovalAndDismissalByAction) {
  struct Case {
    const char* name;
    agent::EnrollmentPreflight preflight;
    const char* pending_status;
    Effects approve_effects;
    const char* approved_status;
  };
  agent::EnrollmentPreflight installation_found = preflight("add-registration", "Acme");
  installation_found.installation_found = true;
  installation_found.existing_registration_count = 2;
  agent::EnrollmentPreflight flagged_only = preflight("redeem", "Acme");
  flagged_only.already_registered = true;
  const Case cases[] = {
      {"installation found", installation_found, "Acme is requesting unattended access to this machine.",
       {effect::Enroll{"https://cp", "tok"}}, "Enrolling device..."},
      {"already registered", preflight("already-registered", "Acme"),
       "Acme is already connected. You can refresh that registration now.", {effect::ClearStagedEnrollment{}},
       "Acme is already connected to this machine."},
      // The card follows the action; enrolling then reuses the stored registration.
      {"flagged but not by action", flagged_only, "Ready to enroll this device.", {effect::Enroll{"https://cp", "tok"}},
       "Enrolling device..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Timeline time;
    AppState approved;
    apply_event(approved, ev::EnrollmentPreviewReady{"https://cp", "tok", c.preflight}, time.now);
    EXPECT_EQ(approved.status_text, c.pending_status);
    EXPECT_EQ(approved.pending_access_request->preflight, c.preflight);
    EXPECT_EQ(approve_access_request(approved, time.now), c.approve_effects);
    EXPECT_EQ(approved.status_text, c.approved_status);
    EXPECT_FALSE(approved.pending_access_request);

    AppState dismissed;
    apply_event(dismissed, ev::EnrollmentPreviewReady{"https://cp", "tok", c.preflight}, time.now);
    dismiss_access_request(dismissed, time.now);
    EXPECT_FALSE(dismissed.pending_access_request);
    EXPECT_EQ(dismissed.status_text, "Add-access request dismissed");
    EXPECT_EQ(last_log(dismissed), "Dismissed pending add-access request");
  }
  AppState skipped;
  test::Timeline time;
  apply_event(skipped, ev::EnrollmentPreviewReady{"https://cp", "tok", preflight("already-registered", "Acme")},
              time.now);
  approve_access_request(skipped, time.now);
  EXPECT_EQ(last_log(skipped), "Skipped duplicate enrollment because Acme is already attached");
}

TEST(AccessRequest, FailedPreviewReturnsToIdleWithTheBanner) {
  test::Timeline time;
  AppState state;
  apply_event(state, ev::EnrollmentHandoff{"https://cp", "tok"}, time.now);
  apply_event(state, ev::Error{"Could not reach the server. Check the URL and your network.: refused"}, time.now);
  EXPECT_FALSE(state.enrolling);
  EXPECT_FALSE(state.pending_access_request);
  EXPECT_EQ(state.last_error, "Could not reach the server. Check the URL and your network.: refused");
  // A later handoff is taken again.
  EXPECT_EQ(apply_event(state, ev::EnrollmentHandoff{"https://cp", "tok"}, time.now).size(), 1U);
}

}  // namespace
}  // namespace zarn::app
