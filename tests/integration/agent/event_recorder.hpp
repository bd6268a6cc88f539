#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/events/agent_reporter.hpp"

namespace zarn::agent::test {

// Collects every event an agent task emits and lets the test wait for one, woken by the
// reporter itself (no polling). Thread-safe.
class EventRecorder {
 public:
  EventRecorder()
      : state_(std::make_shared<Shared>()),
        // Called after the event is in the channel: rings the bell for waiters.
        channel_(std::make_shared<AppEventChannel>(1 << 16, [state = state_] {
          std::lock_guard lock(state->mutex);
          state->changed.notify_all();
        })) {}

  // Events go to the channel; the runtime log is written by the emitting thread (no writer).
  AgentReporter reporter() const {
    AgentReporter reporter;
    reporter.app_events = channel_;
    return reporter;
  }

  // True once `predicate` holds for the events so far (checked after each new event).
  bool wait_until(const std::function<bool(const std::vector<AppEvent>&)>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
      drain();
      return predicate(events_);
    });
  }

  // Waits for the n-th (1-based) Log/Status text equal to `text`.
  bool wait_for_text(const std::string& text, std::size_t n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return wait_until([&](const std::vector<AppEvent>& events) { return count_text(events, text) >= n; }, timeout);
  }

  std::vector<AppEvent> events() {
    std::lock_guard lock(state_->mutex);
    drain();
    return events_;
  }

  std::size_t count(const std::string& text) { return count_text(events(), text); }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const AppEvent& event : events()) out.push_back(runtime_log_text(event));
    return out;
  }

  static std::size_t count_text(const std::vector<AppEvent>& events, const std::string& text) {
    std::size_t n = 0;
    for (const AppEvent& event : events) n += runtime_log_text(event) == text ? 1 : 0;
    return n;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
  };
  void drain() {
    while (auto event = channel_->try_receive()) events_.push_back(std::move(*event));
  }

  std::shared_ptr<Shared> state_;
  std::shared_ptr<AppEventChannel> channel_;
  std::vector<AppEvent> events_;
};

}  // namespace zarn::agent::test
