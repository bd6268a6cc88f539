#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "agent/events/app_event_channel.hpp"
#include "common/result.hpp"

namespace zarn::tray {

using TrayShutdown = std::shared_ptr<std::atomic<bool>>;
using EventSender = std::shared_ptr<agent::AppEventChannel>;
// Whether the desktop took the item: none while it has not answered, then success or why not.
using TrayRegistration = std::function<std::optional<Status>()>;

struct TrayStarted {
  TrayShutdown shutdown;
  TrayRegistration registration;
};

// The status item and its menu ("Open ZarnSupport Host Agent", "Quit ZarnSupport Host Agent"),
// run by a GTK main loop on a thread this object owns. Menu choices reach the application as
// ActivateWindow and QuitRequested events. The thread polls the shutdown flag every 100 ms and
// ends its loop once the flag is set; the destructor sets the flag and joins the thread.
// A StatusNotifierWatcher answers the item's registration later: until it has, the item is not
// known to show, and if it refuses or stays silent for 10 s the registration reports why.
class TrayItem {
 public:
  TrayItem() = default;
  ~TrayItem();
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // Starts the thread and waits up to 3 s for the item: its shutdown flag and registration, or
  // why it could not start. Call once, on the UI thread.
  Result<TrayStarted> start(EventSender events);

 private:
  TrayShutdown shutdown_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace zarn::tray
