#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/config/args.hpp"
#include "agent/enrollment/enrollment.hpp"
#include "agent/events/event_writer.hpp"
#include "app/app_hooks.hpp"
#include "app/app_state.hpp"
#include "app/app_window.hpp"
#include "app/effects.hpp"
#include "app/local_command_listener.hpp"
#include "common/async_runtime.hpp"
#include "common/clock.hpp"
#include "common/owned_tasks.hpp"
#include "service/managed_service.hpp"

namespace zarn::app {

// What the application needs from its surroundings; tests point these at private places.
struct AppEnvironment {
  service::ServiceLifecycle lifecycle = service::system_lifecycle();
  const Clock* clock = &system_clock();
  AppHooks hooks = unavailable_hooks();
  LocalCommandListenerOptions listener;
  // Wakes the window's frame loop when an event arrives from another thread; any thread.
  agent::AppEventChannel::Waker wake_window;
  // Whether the background service runs, for the staged-token decision; empty: no service.
  agent::ServiceRunningProbe service_running;
};

// The desktop application: its state (transitions.hpp) and the loop around it. Created once,
// by the window's creation callback; every method runs on the UI thread. Background work
// (enrollment, previews, update tasks, the command listener) runs on `runtime` and reports only
// through the event channel, which `update` drains once per frame. The background runtime
// itself is reached only through the service module's client calls, synchronously.
class HostAgentApp {
 public:
  // Reads the configuration, the service's state and the window's own files, starts what the
  // state asks for (update check, service start or sync), the command listener and the tray.
  HostAgentApp(agent::Args args, std::shared_ptr<AsyncRuntime> runtime, AppEnvironment environment = {});
  HostAgentApp(const HostAgentApp&) = delete;
  HostAgentApp& operator=(const HostAgentApp&) = delete;
  ~HostAgentApp();

  // One frame before drawing. `close_requested`: the user asked to close the window in this
  // frame (the close is cancelled; the state decides between hiding and refusing). Returns
  // how long the window may wait before the next frame.
  std::chrono::milliseconds update(AppWindow& window, bool close_requested);
  // The window closed for good.
  void on_exit();

  // Actions of the screens.
  void begin_enrollment_with(const std::string& server_url, const std::string& token);
  void toggle_pause();
  void request_reconnect();
  void start_service();
  void stop_service();
  void restart_service();
  void refresh_service_state();
  void sync_service_runtime_state();
  void unenroll();
  void uninstall();
  void approve_access_request();
  void dismiss_access_request();
  void toggle_dark_mode();
  void toggle_log_drawer();
  void clear_logs();
  void trigger_update_check();
  void trigger_update_download(const std::string& url, const std::optional<std::string>& sha256,
                               const std::string& format, const std::optional<std::string>& signature = std::nullopt);
  void push_log(LogLevel level, std::string text);

  const AppState& state() const { return state_; }
  // The fields only the screens change in place: text inputs, the log filter, the open flags of
  // the settings and update windows and the confirmations.
  AppState& screen_state() { return state_; }
  const agent::Args& args() const { return args_; }
  // The sending end handed to the listener, the tray and background tasks.
  const EventSender& events() const { return events_; }
  // The port of the local command channel; none when another instance holds it.
  std::optional<std::uint16_t> command_port() const;

 private:
  AppTime now() const;
  // Performs the effects in order; the follow-ups of one come before the next.
  void run(Effects effects, AppWindow* window = nullptr);
  Effects perform(const Effect& effect, AppWindow* window);
  void spawn_enrollment(const effect::Enroll& request);
  void spawn_preview(const effect::PreviewEnrollment& request);
  // Copies drawer lines added since the last call to the process log.
  void mirror_new_logs();

  agent::Args args_;
  std::shared_ptr<AsyncRuntime> runtime_;
  // The enrollments and previews started here; stopped first on destruction.
  OwnedTasks background_{runtime_->executor()};
  AppEnvironment environment_;
  EventSender events_;
  // Writes the runtime-log lines of the enrollments started here; closed (drained) on destruction.
  std::shared_ptr<agent::EventWriter> log_writer_ = std::make_shared<agent::EventWriter>(agent::EventWriterDestinations{});
  AppState state_;
  std::unique_ptr<LocalCommandListener> listener_;
  TrayShutdown tray_shutdown_;
  std::uint64_t mirrored_logs_ = 0;
};

}  // namespace zarn::app
