/*
 * Each coroutine in raised() registers a one-slot channel under the mutex, and store or exchange
 * with true sends to every registered channel under that same mutex. A waiter therefore either
 * sees true before registering, or is registered before the wake.
 */
#include "common/wake_flag.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn {
namespace asio = boost::asio;

void WakeFlag::store(bool value) {
  // Under the lock: a waiter that has just seen `false` is registered before the wake below.
  MutexLock lock(mutex_);
  value_.store(value);
  if (value) wake_all();
}

bool WakeFlag::exchange(bool value) {
  MutexLock lock(mutex_);
  const bool was = value_.exchange(value);
  if (value) wake_all();
  return was;
}

void WakeFlag::wake_all() {
  // try_send on a full one-slot channel does nothing, so a second raise before the waiter runs is
  // dropped while the first still wakes it.
  for (auto& waiter : waiters_) waiter->try_send(boost::system::error_code{});
}

asio::awaitable<void> WakeFlag::raised() {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, 1);
  std::list<std::shared_ptr<Waiter>>::iterator registered;
  {
    MutexLock lock(mutex_);
    if (value_.load()) co_return;
    registered = waiters_.insert(waiters_.end(), waiter);
  }
  // Erases the registration on every exit from the wait, cancellation included.
  struct Unregister {
    WakeFlag& flag;
    std::list<std::shared_ptr<Waiter>>::iterator at;
    ~Unregister() {
      MutexLock lock(flag.mutex_);
      flag.waiters_.erase(at);
    }
  } unregister{*this, registered};
  auto woken = waiter->async_receive(asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(woken);
}

}  // namespace zarn
