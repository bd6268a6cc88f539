#include "app/desktop_mode.hpp"

#include <chrono>
#include <cmath>
#include <csignal>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "agent/config/config.hpp"
#include "app/host_agent_app.hpp"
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

void paint(ui::DesktopWindow& window, HostAgentApp& app) {
  window.begin_frame();
  ui::probe::begin_frame();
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
  window.end_frame();
  ui::probe::end_frame();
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
    // Input changes what the next frame shows (hover, a click released): one more frame at once.
    settle = painted && input;
    deadline = std::chrono::steady_clock::now() + interval;
  }
}

}  // namespace

Status run_desktop_app(const agent::Args& args, std::shared_ptr<AsyncRuntime> runtime,
                       agent::ServiceRunningProbe service_running) {
  auto opened = ui::DesktopWindow::open();
  if (!opened) return std::move(opened).error();
  std::shared_ptr<ui::DesktopWindow> window = std::move(*opened);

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
