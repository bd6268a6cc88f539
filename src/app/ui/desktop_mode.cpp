#include "app/ui/desktop_mode.hpp"

#include <chrono>
#include <cmath>
#include <csignal>
#include "common/mutex.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "agent/config/config.hpp"
#include "app/host_agent_app.hpp"
#include "app/launch_forwarding.hpp"
#include "app/local_command_listener.hpp"
#include "app/ui/desktop_hooks.hpp"
#include "app/ui/desktop_window.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/widget_probe.hpp"

#include <imgui.h>

namespace zarn::app {

namespace asio = boost::asio;

namespace {

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Wakes the window once it is open; events may arrive before (the listener binds first).
class WindowWakeRelay {
 public:
  void wake() {
    MutexLock lock(mutex_);
    if (target_) target_();
  }
  void set(agent::AppEventChannel::Waker target) {
    MutexLock lock(mutex_);
    target_ = std::move(target);
  }

 private:
  Mutex mutex_;
  agent::AppEventChannel::Waker target_ ZARN_GUARDED_BY(mutex_);
};

void paint(ui::DesktopWindow& window, HostAgentApp& app) {
  window.begin_frame();
  ui::probe::begin_frame();
  if (app.starting()) {
    // Nothing to show until the start-up facts are in; the frame keeps the window alive.
    ui::probe::fact("view", "starting");
    ui::probe::end_frame(window.end_frame());
    return;
  }
  AppState& state = app.screen_state();
  const double t = ImGui::GetTime();
  ui::ScreenContext ctx{app,
                        state,
                        state.palette,
                        std::chrono::steady_clock::now(),
                        unix_seconds_now(),
                        static_cast<float>(0.5 + 0.5 * std::sin(2.0 * t)),
                        agent::get_config_path(app.args())};
  ui::draw_main_window(ctx);
  ui::probe::end_frame(window.end_frame());
}

// Frames until the window closes for good or the process is asked to end. A frame runs when
// input arrives, when another thread wakes the window, or when the application's repaint
// interval has passed; a hidden window runs the application but paints nothing.
void run_frames(ui::DesktopWindow& window, HostAgentApp& app) {
  auto deadline = std::chrono::steady_clock::now();
  bool settle = false;
  while (!window.ended()) {
    const bool input = window.wait_for_events(settle ? std::chrono::steady_clock::now() : deadline);
    if (window.ended()) break;
    const std::chrono::milliseconds interval = app.update(window, window.take_close_request());
    if (window.ended()) break;
    const bool painted = window.visible();
    if (painted) paint(window, app);
    // What the screens asked for runs now, between frames.
    app.run_requests();
    // Input changes what the next frame shows (hover, a click released): one more frame at once.
    settle = painted && input;
    deadline = std::chrono::steady_clock::now() + interval;
  }
}

}  // namespace

Status run_desktop_app(const agent::Args& args, std::shared_ptr<AsyncRuntime> runtime,
                       agent::ServiceRunningProbe service_running) {
  // The command listener binds before anything slow, so a second launch finds this instance.
  auto relay = std::make_shared<WindowWakeRelay>();
  auto events = std::make_shared<agent::AppEventChannel>(agent::AppEventChannel::kDefaultCapacity,
                                                         [relay] { relay->wake(); });
  std::shared_ptr<LocalCommandListener> listener = LocalCommandListener::start(runtime->executor(), events);
  // A launch racing this one bound the port first: it is the instance; hand this launch over.
  if (!listener && try_forward_launch_to_existing_instance(args, service_running)) return {};

  auto opened = ui::DesktopWindow::open();
  if (!opened) return std::move(opened).error();
  std::shared_ptr<ui::DesktopWindow> window = std::move(*opened);
  relay->set(window->waker());

  auto signals = std::make_shared<asio::signal_set>(runtime->executor(), SIGINT, SIGTERM);
  signals->async_wait([signals, weak = std::weak_ptr<ui::DesktopWindow>(window)](const boost::system::error_code& error,
                                                                                 int) {
    if (error) return;
    if (auto alive = weak.lock()) alive->stop();
  });
  {
    ui::DesktopServices services(runtime->blocking_pool().get_executor());
    AppEnvironment environment;
    environment.hooks = services.hooks();
    environment.wake_window = window->waker();
    environment.service_running = std::move(service_running);
    environment.events = events;
    environment.bound_listener = std::move(listener);
    HostAgentApp app(agent::Args(args), runtime, std::move(environment));
    run_frames(*window, app);
    app.on_exit();
  }
  // The handler owns the signal set; cancelling on the runtime lets it go.
  asio::post(runtime->executor(), [signals] {
    boost::system::error_code ignored;
    signals->cancel(ignored);
  });
  return {};
}

}  // namespace zarn::app
