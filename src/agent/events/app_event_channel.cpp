/*
 * A bounded, mutex-guarded FIFO: send appends unless the channel is closed or holds capacity_
 * events, and try_receive pops the oldest. Closing stops new sends, but events already queued can
 * still be received.
 */
#include "agent/events/app_event_channel.hpp"

namespace zarn::agent {

bool AppEventChannel::send(AppEvent event) {
  {
    MutexLock lock(mutex_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(event));
  }
  // Runs after the lock is released, so a woken consumer's try_receive never waits on the sender.
  if (waker_) waker_();
  return true;
}

std::optional<AppEvent> AppEventChannel::try_receive() {
  MutexLock lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  AppEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

void AppEventChannel::close() {
  MutexLock lock(mutex_);
  closed_ = true;
}

}  // namespace zarn::agent
