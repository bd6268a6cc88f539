/*
 * Turns each AppEvent into text. runtime_log_text gives the runtime-log line for every variant.
 * console_output gives what console mode prints and whether it goes to stderr; update results
 * appear there in an Ok(...)/Err(...) form with quoted strings. No rendering includes an
 * enrollment token.
 */
#include "agent/events/app_event.hpp"
#include "common/overloaded.hpp"

#include <cstdio>

namespace zarn::agent {
namespace {


// Rounds like the other log producers: the exact value, half to even.
std::string percent_text(float fraction) {
  char buffer[64];
  // The float product is formed before widening, so 0.125F gives exactly 12.5, which "%.0f" prints
  // as "12". A fraction of 1.0 gives "100".
  std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(fraction * 100.0F));
  return buffer;
}

// Only double quotes and backslashes are escaped, so a"b\c becomes "a\"b\\c" with its quotes.
// Newlines and other control characters pass through unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Any status that is not current is taken to hold an available update. Example: UpdateAvailable {
// version: "2.1", download_url: "u", sha256: None, format: "deb" }.
std::string debug_text(const UpdateStatus& status) {
  if (status.is_current()) return "Current";
  const auto& update = *status.available;
  return "UpdateAvailable { version: " + quoted(update.version) + ", download_url: " +
         quoted(update.download_url) + ", sha256: " + (update.sha256 ? "Some(" + quoted(*update.sha256) + ")" : "None") +
         ", format: " + quoted(update.format) + " }";
}

// The error is rendered and then quoted, so an error text x prints as Err("x"). Success text comes
// from the caller's render.
template <class T, class Render>
std::string debug_result(const Result<T>& result, Render render) {
  if (!result) return "Err(" + quoted(result.error().render()) + ")";
  return "Ok(" + render(*result) + ")";
}

// Overload for a status with no value: success prints Ok(()).
std::string debug_result(const zarn::Status& result) {
  if (!result) return "Err(" + quoted(result.error().render()) + ")";
  return "Ok(())";
}

}  // namespace

// std::visit needs one matching lambda per variant. Lambdas with several returns wrap literals in
// std::string so every branch deduces the same return type.
std::string runtime_log_text(const AppEvent& event) {
  return std::visit(
      Overloaded{
          [](const events::Status& e) { return e.text; },
          [](const events::Log& e) { return e.text; },
          [](const events::Error& e) { return "[ERROR] " + e.text; },
          [](const events::Enrolled& e) {
            return "Enrollment successful for " + e.config.device_id + " (" + e.config.device_name + ")";
          },
          [](const events::EnrollmentHandoff& e) {
            return "External enrollment request received for " + e.server_url;
          },
          [](const events::EnrollmentPreviewReady& e) {
            // Names the tenant and the preflight action, such as add-registration, but never the
            // token carried with it.
            return "Enrollment preview ready for tenant " + e.preflight.requested_tenant_name + " (" +
                   e.preflight.action + ")";
          },
          [](const events::ActivateWindow&) { return std::string("Existing host agent instance activated"); },
          [](const events::QuitRequested&) { return std::string("Quit requested from tray/menu bar"); },
          [](const events::AgentRunning& e) { return std::string("Agent ") + (e.running ? "running" : "stopped"); },
          [](const events::SessionStarted& e) { return "Session " + e.session_id + " started"; },
          [](const events::SessionEnded& e) { return "Session " + e.session_id + " ended"; },
          [](const events::Connection& e) { return "Connection " + std::string(service::connection_status_name(e.status)); },
          [](const events::Heartbeat& e) { return "Heartbeat " + std::to_string(e.rtt_ms) + "ms"; },
          [](const events::UpdateCheckFinished& e) {
            // Example: a failed check with error text "timeout" logs "Host agent update check
            // failed: timeout".
            if (!e.result) return "Host agent update check failed: " + e.result.error().render();
            if (e.result->is_current()) return std::string("Host agent update check: up to date");
            return "Host agent update available: v" + e.result->available->version;
          },
          [](const events::UpdateDownloadProgress& e) {
            return "Update download progress: " + percent_text(e.fraction) + "%";
          },
          [](const events::UpdateDownloaded& e) {
            if (!e.result) return "Update download failed: " + e.result.error().render();
            return "Update downloaded to " + e.result->string();
          },
          [](const events::UpdateInstalled& e) {
            if (!e.result) return "Update installation failed: " + e.result.error().render();
            return std::string("Update installation finished successfully");
          },
      },
      event);
}

// The named overloads are exact non-template matches, so they beat the generic catch-all lambda.
// Only Error goes to stderr; the session lines add a blank line before the text.
ConsoleOutput console_output(const AppEvent& event) {
  return std::visit(
      Overloaded{
          [](const events::Error& e) { return ConsoleOutput{"  " + e.text + "\n", true}; },
          [](const events::Enrolled& e) {
            return ConsoleOutput{"  Enrollment successful for " + e.config.device_id + "\n"};
          },
          [](const events::SessionStarted& e) { return ConsoleOutput{"\n  Session " + e.session_id + " started\n"}; },
          [](const events::SessionEnded& e) { return ConsoleOutput{"\n  Session " + e.session_id + " ended\n"}; },
          [](const events::UpdateCheckFinished& e) {
            // Example: a current result prints "  Update check result: Ok(Current)".
            return ConsoleOutput{"  Update check result: " + debug_result(e.result, debug_text) + "\n"};
          },
          [](const events::UpdateDownloaded& e) {
            auto render = [](const std::filesystem::path& path) { return quoted(path.string()); };
            return ConsoleOutput{"  Update download result: " + debug_result(e.result, render) + "\n"};
          },
          [](const events::UpdateInstalled& e) {
            return ConsoleOutput{"  Update install result: " + debug_result(e.result) + "\n"};
          },
          // Every other variant prints its runtime log text, indented.
          [&event](const auto&) { return ConsoleOutput{"  " + runtime_log_text(event) + "\n"}; },
      },
      event);
}

}  // namespace zarn::agent
