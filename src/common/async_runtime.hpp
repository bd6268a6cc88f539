#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/result.hpp"

namespace zarn {

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// What block_on returns for a task of T: Result<T> as is, void as Status, other T as Result<T>.
template <class T>
using BlockOnResult =
    std::conditional_t<std::is_void_v<T>, Status, std::conditional_t<IsResult<T>::value, T, Result<T>>>;

Error error_from_exception(const std::exception_ptr& failure);

// Owns the promise in its frame: if the runtime drops the task, the waiter sees a broken promise.
template <class T>
boost::asio::awaitable<void> run_to_promise(boost::asio::awaitable<T> task, std::promise<BlockOnResult<T>> done) {
  using Out = BlockOnResult<T>;
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      done.set_value(Out());
    } else {
      done.set_value(Out(co_await std::move(task)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) done.set_value(Out(error_from_exception(failure)));
}
}  // namespace detail

// The multi-threaded asynchronous runtime: one io_context run by N threads for the agent's
// coroutines, plus a separate pool for blocking work. The owner's thread creates it and
// destroys it; destruction stops both and joins every thread (pending coroutines are dropped).
class AsyncRuntime {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // `threads` 0 means the hardware concurrency; there are always at least two workers, so a
  // task that blocks briefly cannot stall the rest. Fails when a thread cannot be started.
  // `blocking_threads` sizes the pool for blocking calls.
  static Result<std::unique_ptr<AsyncRuntime>> create(std::size_t threads = 0, std::size_t blocking_threads = 8);

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  ~AsyncRuntime();

  Executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }
  // For blocking calls (HTTP, clipboard, package installs); never run them on executor().
  boost::asio::thread_pool& blocking_pool() { return blocking_pool_; }
  std::size_t thread_count() const { return threads_.size(); }

  // Runs `task` on the runtime and blocks the calling thread until it finishes. A task that
  // returns Result<T> gives it back as is; any other T comes back as Result<T> (void as
  // Status). An exception escaping the task becomes an Error. Must not be called from one of
  // the runtime's own threads (it would wait on itself): that is reported as an error.
  template <class T>
  auto block_on(boost::asio::awaitable<T> task) {
    using Out = detail::BlockOnResult<T>;
    if (executor().running_in_this_thread()) return Out(Error("block_on called from a runtime thread"));
    std::promise<Out> done;
    auto finished = done.get_future();
    // A root: nothing on the runtime owns it; the calling thread does, and waits below until it
    // has ended (or the runtime, stopping, has dropped it).
    boost::asio::co_spawn(executor(), detail::run_to_promise(std::move(task), std::move(done)),
                          boost::asio::detached);
    try {
      return finished.get();
    } catch (const std::future_error&) {
      // The runtime was stopped and dropped the task before it finished.
      return Out(Error("the asynchronous runtime stopped before the task finished"));
    }
  }

 private:
  explicit AsyncRuntime(std::size_t blocking_threads) : blocking_pool_(blocking_threads) {}
  void stop_and_join() noexcept;

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<Executor> work_ = boost::asio::make_work_guard(context_);
  boost::asio::thread_pool blocking_pool_;
  std::vector<std::thread> threads_;
};

}  // namespace zarn
