#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "agent/config/config.hpp"
#include "service/connection_status.hpp"
#include "agent/events/enrollment_types.hpp"
#include "agent/events/update_status.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// The variants of AppEvent: everything an agent task tells the outside world.
namespace events {

struct Status {
  std::string text;
};
struct Log {
  std::string text;
};
struct Error {
  std::string text;
};
struct Enrolled {
  AgentConfig config;
};
// `enrollment_token` is a secret: it appears in no log or console line.
struct EnrollmentHandoff {
  std::string server_url;
  std::string enrollment_token;
};
struct EnrollmentPreviewReady {
  std::string server_url;
  std::string enrollment_token;
  EnrollmentPreflight preflight;
};
struct ActivateWindow {};
struct QuitRequested {};
struct AgentRunning {
  bool running = false;
};
struct SessionStarted {
  std::string session_id;
};
struct SessionEnded {
  std::string session_id;
};
struct Connection {
  service::ConnectionStatus status = service::ConnectionStatus::Disconnected;
};
struct Heartbeat {
  std::uint32_t rtt_ms = 0;
};
struct UpdateCheckFinished {
  Result<UpdateStatus> result;
};
// Fraction 0.0 to 1.0.
struct UpdateDownloadProgress {
  float fraction = 0.0F;
};
// Path of the downloaded installer, or the failure.
struct UpdateDownloaded {
  Result<std::filesystem::path> result;
};
struct UpdateInstalled {
  zarn::Status result;
};

}  // namespace events

using AppEvent =
    std::variant<events::Status, events::Log, events::Error, events::Enrolled, events::EnrollmentHandoff,
                 events::EnrollmentPreviewReady, events::ActivateWindow, events::QuitRequested,
                 events::AgentRunning, events::SessionStarted, events::SessionEnded, events::Connection,
                 events::Heartbeat, events::UpdateCheckFinished, events::UpdateDownloadProgress,
                 events::UpdateDownloaded, events::UpdateInstalled>;

// The line the event leaves in the runtime log file (without time stamp and newline).
std::string runtime_log_text(const AppEvent& event);

// What console mode prints for the event, newline included.
struct ConsoleOutput {
  std::string text;
  bool to_stderr = false;
};
ConsoleOutput console_output(const AppEvent& event);

}  // namespace zarn::agent
