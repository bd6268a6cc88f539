#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "agent/events/app_event.hpp"
#include "common/mutex.hpp"

namespace zarn::agent {

// The desktop application's event channel: many producers (agent tasks on any thread), one
// consumer (the window's frame loop). Bounded so a stalled window cannot grow memory without
// limit; `send` never blocks.
class AppEventChannel {
 public:
  static constexpr std::size_t kDefaultCapacity = 1024;

  // Called after every accepted event, on the sender's thread (so a window waiting for input
  // wakes up); must be thread-safe and must not block.
  using Waker = std::function<void()>;

  explicit AppEventChannel(std::size_t capacity = kDefaultCapacity, Waker waker = {})
      : capacity_(capacity), waker_(std::move(waker)) {}
  AppEventChannel(const AppEventChannel&) = delete;
  AppEventChannel& operator=(const AppEventChannel&) = delete;

  // False when the channel is closed or full; the event is then dropped.
  bool send(AppEvent event);
  // The oldest queued event, if any. Never blocks.
  std::optional<AppEvent> try_receive();
  // Later sends fail; queued events can still be received.
  void close();

 private:
  Mutex mutex_;
  std::deque<AppEvent> queue_ ZARN_GUARDED_BY(mutex_);
  std::size_t capacity_;
  Waker waker_;
  bool closed_ ZARN_GUARDED_BY(mutex_) = false;
};

}  // namespace zarn::agent
