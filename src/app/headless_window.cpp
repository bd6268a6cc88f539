#include "app/headless_window.hpp"

namespace zarn::app {

bool HeadlessWindow::next_frame(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, interval, [this] { return stopped_; });
  return !stopped_;
}

void HeadlessWindow::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace zarn::app
