#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/events/app_event_channel.hpp"
#include "app/effects.hpp"
#include "common/result.hpp"

namespace zarn::app {

using EventSender = std::shared_ptr<agent::AppEventChannel>;
// Set to stop the tray thread.
using TrayShutdown = std::shared_ptr<std::atomic<bool>>;
// Whether the desktop took the tray item: none while its answer is still out, then success or
// why not. Any thread; never blocks.
using TrayRegistration = std::function<std::optional<Status>()>;

// A started tray item.
struct TrayHandle {
  TrayShutdown shutdown;
  TrayRegistration registration;
};

// The pieces of the desktop application that live in other modules (the updater, the tray).
// Each reports back through the application's event channel only.
struct AppHooks {
  // Starts an update check in the background; reports UpdateCheckFinished.
  std::function<void(const std::string& server_url, const EventSender& events)> check_for_updates;
  // Starts a download and installation; reports UpdateDownloadProgress, UpdateDownloaded and
  // UpdateInstalled.
  std::function<void(const effect::DownloadUpdate& download, const EventSender& events)> download_update;
  // Starts the tray item on its own thread: its handle, or why it could not start.
  std::function<Result<TrayHandle>(const EventSender& events)> start_tray;
};

// Hooks for a build without updater and tray: checks and downloads report at once that they
// are not available, and the tray does not start.
AppHooks unavailable_hooks();

}  // namespace zarn::app
