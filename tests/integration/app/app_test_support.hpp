#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/app_window.hpp"
#include "app/host_agent_app.hpp"
#include "integration/service/service_test_support.hpp"

namespace zarn::app::test {

// Counts the window commands the application gives.
struct RecordingWindow final : AppWindow {
  void apply_style(const AppState&) override { ++styles; }
  void close() override { ++closes; }
  void hide() override { ++hides; }
  void show_and_focus() override { ++focuses; }
  int styles = 0, closes = 0, hides = 0, focuses = 0;
};

// Runs frames until `done` holds or `limit` passes. What the frames wait for comes from other
// threads (the command listener) or processes (the service), which offer nothing to wait on.
inline bool frames_until(HostAgentApp& app, RecordingWindow& window, const std::function<bool()>& done,
                         std::chrono::milliseconds limit) {
  return service::test::wait_until(
      [&] {
        app.update(window, false);
        return done();
      },
      limit);
}

// Runs frames until the start-up and every service call have finished.
inline bool settle(HostAgentApp& app, RecordingWindow& window,
                   std::chrono::milliseconds limit = std::chrono::seconds(40)) {
  return frames_until(app, window, [&] { return !app.busy(); }, limit);
}

inline bool has_log(const AppState& state, const std::string& text) {
  for (const LogEntry& entry : state.logs) {
    if (entry.message == text) return true;
  }
  return false;
}

inline std::shared_ptr<AsyncRuntime> make_runtime() {
  auto created = AsyncRuntime::create(2, 2);
  if (!created) return nullptr;
  return std::shared_ptr<AsyncRuntime>(std::move(*created));
}

}  // namespace zarn::app::test
