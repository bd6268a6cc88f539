#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/app_window.hpp"

namespace zarn::app {

// Paces the application's frames while no window toolkit is in the build: a frame whenever the
// repaint interval has passed, until the application closes the window or `stop` is called.
// There is nothing on screen, so hiding and focusing do nothing.
class HeadlessWindow final : public AppWindow {
 public:
  // Waits up to `interval` for the next frame; false once closed or stopped. UI thread.
  bool next_frame(std::chrono::milliseconds interval);
  // Ends the frame loop; any thread.
  void stop();

  void apply_style(const AppState&) override {}
  void close() override { stop(); }
  void hide() override {}
  void show_and_focus() override {}

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace zarn::app
