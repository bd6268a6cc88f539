/*
 * Provides the application's hooks for update checks, update downloads and the tray item. The
 * update tasks are built on the first hook call that needs them and are stopped when the services
 * are destroyed.
 */
#include "app/ui/desktop_hooks.hpp"

#include "common/try.hpp"

namespace zarn::app::ui {

DesktopServices::~DesktopServices() {
  if (updates_) updates_->stop();
}

updater::UpdateTasks& DesktopServices::updates(const EventSender& events) {
  if (!updates_) {
    // Only the first caller's sender is captured; later senders are ignored. Send failures are
    // discarded.
    updates_ = std::make_unique<updater::UpdateTasks>(blocking_,
                                                      [events](agent::AppEvent event) { (void)events->send(std::move(event)); });
  }
  return *updates_;
}

AppHooks DesktopServices::hooks() {
  AppHooks hooks;
  hooks.check_for_updates = [this](const std::string& server_url, const EventSender& events) {
    updates(events).start_check(server_url);
  };
  hooks.download_update = [this](const effect::DownloadUpdate& download, const EventSender& events) {
    updates(events).start_download(
        updater::UpdateDownload{download.url, download.sha256, download.format, download.signature});
  };
  hooks.start_tray = [this](const EventSender& events) -> Result<TrayHandle> {
    ZARN_TRY(auto started, tray_.start(events));
    // Moves the started tray's shutdown and registration into the handle.
    return TrayHandle{std::move(started.shutdown), std::move(started.registration)};
  };
  return hooks;
}

}  // namespace zarn::app::ui
