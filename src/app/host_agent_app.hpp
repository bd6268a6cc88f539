#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/args.hpp"
#include "agent/enrollment/enrollment.hpp"
#include "agent/events/event_writer.hpp"
#include "app/app_hooks.hpp"
#include "app/app_state.hpp"
#include "app/app_window.hpp"
#include "app/effects.hpp"
#include "app/local_command_listener.hpp"
#include "app/service_calls.hpp"
#include "app/transitions.hpp"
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
  // The channel and the command listener the entry point set up before the window opened (so a
  // second launch finds this instance at once). Without them the application makes its own,
  // binding the listener before any slow start-up work.
  std::shared_ptr<agent::AppEventChannel> events;
  std::shared_ptr<LocalCommandListener> bound_listener;
};

// The desktop application: its state (transitions.hpp) and the loop around it. Created once,
// by the window's creation callback; every method runs on the UI thread. Background work
// (enrollment, previews, update tasks, the command listener) runs on `runtime` and reports only
// through the event channel, which `update` drains once per frame. The background runtime is
// reached through the service module's blocking client calls, which run one at a time on the
// blocking pool (ServiceCalls); their answers reach the transitions in a later `update`, in the
// order the effects asked for them, while the window goes on painting.
class HostAgentApp {
 public:
  // Binds the command listener, then starts reading the service's state on a worker. The first
  // `update` calls after that finish the start-up (configuration, the window's own files, what
  // the state asks for, the tray) once the answer is in; until then `starting()` holds.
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
  // The start-up facts are not in yet: the window has nothing to show but a blank frame.
  bool starting() const { return !started_; }
  // Start-up or a service call still runs or waits for its turn.
  bool busy() const { return !started_ || state_.service_call_pending; }

  // A screen's request, recorded while a frame is drawn and run by `run_requests` after it:
  // nothing changes the state between two widgets of one frame.
  using Request = std::function<void(HostAgentApp&)>;
  // `request` may be an action of this class: later(&HostAgentApp::start_service).
  void later(Request request) { requests_.push_back(std::move(request)); }
  void run_requests();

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
  // Performs the effects in order; the follow-ups of one come before the next. A service call
  // and everything after it wait in the service lane for their turn.
  void run(Effects effects, AppWindow* window = nullptr);
  Effects perform(const Effect& effect, AppWindow* window);
  // The blocking part of a service call; none for every other effect.
  std::optional<ServiceCalls::Call> service_call_for(const Effect& effect) const;
  // Runs the lane up to its next service call and starts that.
  void pump_service_lane(AppWindow* window);
  // Applies the answer of a finished service call and goes on with the lane.
  void take_service_answer(AppWindow* window);
  void finish_startup(StartupFacts facts);
  void poll_tray_registration();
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
  ServiceCalls service_calls_;
  // Effects waiting behind a running service call, in order.
  std::deque<Effect> service_lane_;
  std::vector<Request> requests_;
  bool started_ = false;
  // Writes the runtime-log lines of the enrollments started here; closed (drained) on destruction.
  std::shared_ptr<agent::EventWriter> log_writer_ = std::make_shared<agent::EventWriter>(agent::EventWriterDestinations{});
  AppState state_;
  std::shared_ptr<LocalCommandListener> listener_;
  TrayShutdown tray_shutdown_;
  // Polled until the desktop answers the item's registration.
  TrayRegistration tray_registration_;
  std::uint64_t mirrored_logs_ = 0;
};

}  // namespace zarn::app
