#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/thread_annotations.hpp"

namespace zarn {

// std::mutex with the annotations Clang's thread-safety analysis checks: members marked
// ZARN_GUARDED_BY(mutex_) may only be touched while it is held.
class ZARN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZARN_ACQUIRE() { mutex_.lock(); }
  void unlock() ZARN_RELEASE() { mutex_.unlock(); }
  bool try_lock() ZARN_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope. unlock() and lock() let a condition variable (CondVar) release it
// while it waits; the analysis follows them.
class ZARN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZARN_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a mutex the caller already holds (after `if (!mutex.try_lock())`).
  MutexLock(Mutex& mutex, std::adopt_lock_t) ZARN_REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() ZARN_RELEASE() {
    if (owned_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ZARN_ACQUIRE() {
    mutex_.lock();
    owned_ = true;
  }
  void unlock() ZARN_RELEASE() {
    owned_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool owned_ = true;
};

// A condition variable over MutexLock. A predicate that reads guarded members says so, since
// the analysis cannot see that the wait calls it under the lock:
//   changed_.wait(lock, [this]() ZARN_REQUIRES(mutex_) { return stopped_; });
class CondVar {
 public:
  void wait(MutexLock& lock) { condition_.wait(lock); }
  template <class Predicate>
  void wait(MutexLock& lock, Predicate done) {
    condition_.wait(lock, std::move(done));
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate done) {
    return condition_.wait_for(lock, timeout, std::move(done));
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Predicate done) {
    return condition_.wait_until(lock, deadline, std::move(done));
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition_.wait_until(lock, deadline);
  }
  template <class Rep, class Period>
  std::cv_status wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout) {
    return condition_.wait_for(lock, timeout);
  }
  void notify_one() noexcept { condition_.notify_one(); }
  void notify_all() noexcept { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
};

}  // namespace zarn
