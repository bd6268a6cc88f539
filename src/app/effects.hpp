#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_state.hpp"

namespace zarn::app {

// What a transition asks the loop to do. The loop performs each effect in order and feeds any
// result back through the matching transition (transitions.hpp), so the order of log lines and
// state changes follows the order the effects were asked for.
namespace effect {

// Why the loop asks the service for something: the answer is handled per purpose.
enum class ServiceStart { StartAction, RestartAction };
enum class ServiceStop { StopAction, RestartAction, SignOut };
enum class ServiceQuery { Poll, Refresh };

struct SaveHistory {
  bool operator==(const SaveHistory&) const = default;
};
struct SavePreferences {
  bool operator==(const SavePreferences&) const = default;
};
// Background tasks; their outcome comes back as AppEvents through the channel.
struct Enroll {
  std::string server_url;
  std::string token;
  bool operator==(const Enroll&) const = default;
};
struct PreviewEnrollment {
  std::string server_url;
  std::string token;
  bool operator==(const PreviewEnrollment&) const = default;
};
struct CheckForUpdates {
  std::string server_url;
  bool operator==(const CheckForUpdates&) const = default;
};
struct DownloadUpdate {
  std::string url;
  std::optional<std::string> sha256;
  std::string format;
  std::optional<std::string> signature;
  bool operator==(const DownloadUpdate&) const = default;
};
// Blocking calls on the UI thread; their outcome goes back to a transition at once.
struct StartService {
  ServiceStart purpose;
  bool operator==(const StartService&) const = default;
};
struct StopService {
  ServiceStop purpose;
  bool operator==(const StopService&) const = default;
};
struct QueryServiceState {
  ServiceQuery purpose;
  bool operator==(const QueryServiceState&) const = default;
};
struct SyncRuntimeState {
  bool operator==(const SyncRuntimeState&) const = default;
};
struct ReloadConfig {
  bool operator==(const ReloadConfig&) const = default;
};
struct RequestPause {
  bool paused = false;
  bool operator==(const RequestPause&) const = default;
};
struct RequestReconnect {
  bool operator==(const RequestReconnect&) const = default;
};
struct DeleteConfig {
  bool operator==(const DeleteConfig&) const = default;
};
struct Uninstall {
  bool operator==(const Uninstall&) const = default;
};
struct ClearStagedEnrollment {
  bool operator==(const ClearStagedEnrollment&) const = default;
};
// A log line that must come after the effects before it.
struct PushLog {
  LogLevel level = LogLevel::Info;
  std::string text;
  bool operator==(const PushLog&) const = default;
};
// Window commands.
struct ApplyStyle {
  bool operator==(const ApplyStyle&) const = default;
};
struct CloseWindow {
  bool operator==(const CloseWindow&) const = default;
};
struct HideWindow {
  bool operator==(const HideWindow&) const = default;
};
struct FocusWindow {
  bool operator==(const FocusWindow&) const = default;
};
struct StopTray {
  bool operator==(const StopTray&) const = default;
};

}  // namespace effect

using Effect = std::variant<effect::SaveHistory, effect::SavePreferences, effect::Enroll, effect::PreviewEnrollment,
                            effect::CheckForUpdates, effect::DownloadUpdate, effect::StartService,
                            effect::StopService, effect::QueryServiceState, effect::SyncRuntimeState,
                            effect::ReloadConfig, effect::RequestPause, effect::RequestReconnect,
                            effect::DeleteConfig, effect::Uninstall, effect::ClearStagedEnrollment,
                            effect::PushLog, effect::ApplyStyle, effect::CloseWindow, effect::HideWindow,
                            effect::FocusWindow, effect::StopTray>;
using Effects = std::vector<Effect>;

}  // namespace zarn::app
