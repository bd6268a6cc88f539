#pragma once

#include <atomic>
#include <list>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "common/mutex.hpp"

namespace zarn {

// A boolean request raised from any thread (a stop, a reconnect) that coroutines can wait for
// instead of polling. Reads and writes are those of an atomic<bool>; raising it wakes every
// coroutine waiting in `raised`.
class WakeFlag {
 public:
  explicit WakeFlag(bool value = false) : value_(value) {}
  WakeFlag(const WakeFlag&) = delete;
  WakeFlag& operator=(const WakeFlag&) = delete;

  bool load() const { return value_.load(); }
  void store(bool value);
  bool exchange(bool value);

  // Completes once the flag is true (at once if it is). Cancellable.
  boost::asio::awaitable<void> raised();

 private:
  using Waiter = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  void wake_all() ZARN_REQUIRES(mutex_);

  std::atomic<bool> value_;
  Mutex mutex_;
  std::list<std::shared_ptr<Waiter>> waiters_ ZARN_GUARDED_BY(mutex_);
};

using SharedWakeFlag = std::shared_ptr<WakeFlag>;

}  // namespace zarn
