#pragma once

#include <utility>

#include "common/mutex.hpp"

namespace zarn {

// A value reached only under its own mutex: with() runs a call on it while holding the lock, so
// the lock cannot be forgotten or travel apart from what it guards.
template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `call(value)` under the lock and returns its result; waits while another thread holds it.
  template <class F>
  decltype(auto) with(F&& call) {
    MutexLock lock(mutex_);
    return std::forward<F>(call)(value_);
  }

 private:
  Mutex mutex_;
  T value_ ZARN_GUARDED_BY(mutex_);
};

}  // namespace zarn
