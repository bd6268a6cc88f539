#include "app/app_hooks.hpp"

namespace zarn::app {

AppHooks unavailable_hooks() {
  AppHooks hooks;
  hooks.check_for_updates = [](const std::string&, const EventSender& events) {
    (void)events->send(agent::events::UpdateCheckFinished{fail("updates are not available in this build")});
  };
  hooks.download_update = [](const effect::DownloadUpdate&, const EventSender& events) {
    (void)events->send(agent::events::UpdateDownloaded{fail("updates are not available in this build")});
  };
  hooks.start_tray = [](const EventSender&) -> Result<TrayHandle> {
    return fail("the tray/status item is not available in this build");
  };
  return hooks;
}

}  // namespace zarn::app
