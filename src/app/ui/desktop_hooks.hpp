#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "app/app_hooks.hpp"
#include "tray/tray_item.hpp"
#include "updater/update_tasks.hpp"

namespace zarn::app::ui {

// The desktop application's outside pieces: the update tasks and the tray item. Must outlive
// the HostAgentApp whose hooks() it provides; its destruction stops the update work and joins
// the tray thread. UI thread only.
class DesktopServices {
 public:
  explicit DesktopServices(boost::asio::any_io_executor blocking) : blocking_(std::move(blocking)) {}
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;
  ~DesktopServices();

  AppHooks hooks();

 private:
  // The update tasks report into the application's channel; created with the first use.
  updater::UpdateTasks& updates(const EventSender& events);

  boost::asio::any_io_executor blocking_;
  std::unique_ptr<updater::UpdateTasks> updates_;
  tray::TrayItem tray_;
};

}  // namespace zarn::app::ui
