#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include "common/mutex.hpp"
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/result.hpp"

namespace zarn {

// The owner of a set of child tasks. Children run on the scope's executor, which runs one handler
// at a time (a strand, or an io_context run by one thread). A child that ends releases everything
// the scope kept for it at once, so a scope may live for weeks and run any number of children.
// No exception leaves a child: one that escapes becomes its Status and is logged.
//
// The owner ends the scope with close_and_wait or cancel_and_wait before it lets go of anything
// the children use. Both wait on their own terms: a caller that was cancelled resets its
// cancellation state first (this_coro::reset_cancellation_state), as Asio throws at any co_await
// of a cancelled coroutine, this one included.
class TaskScope : public std::enable_shared_from_this<TaskScope> {
 public:
  // Builds the child on the scope's executor, so nothing of it runs on the caller's thread; the
  // factory (and what it captured) lives as long as the child.
  using Factory = std::function<boost::asio::awaitable<void>()>;

  static std::shared_ptr<TaskScope> create(boost::asio::any_io_executor executor);
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  const boost::asio::any_io_executor& executor() const { return executor_; }

  // Any thread: starts the child on a turn of its own (never inside the caller). Dropped
  // unstarted once the scope is closed.
  void spawn(boost::asio::awaitable<Status> task);
  void spawn(boost::asio::awaitable<void> task);
  void spawn(Factory factory);

  // Any executor. Waits until every child ended, or one failed; returns the first failure. The
  // scope stays open. Cancelling the caller ends the wait (the children keep running).
  boost::asio::awaitable<Status> wait_all_or_first_error();
  // Any executor. Stops taking children and waits for the running ones to end; should one fail,
  // the others are cancelled. Returns the first failure.
  boost::asio::awaitable<Status> close_and_wait();
  // Any executor. Stops taking children, cancels the running ones and waits until all ended.
  boost::asio::awaitable<void> cancel_and_wait();

  // Children spawned and not yet ended (any thread).
  std::size_t running() const { return running_.load(); }
  // Children the scope keeps a cancellation signal for (any thread).
  std::size_t retained() const { return retained_.load(); }

 private:
  explicit TaskScope(boost::asio::any_io_executor executor);

  static boost::asio::awaitable<Status> wait_on_executor(std::shared_ptr<TaskScope> self, bool until_first_failure);
  static boost::asio::awaitable<Status> close_on_executor(std::shared_ptr<TaskScope> self);
  static boost::asio::awaitable<void> cancel_on_executor(std::shared_ptr<TaskScope> self);

  void close();
  // On the executor.
  void start(boost::asio::awaitable<Status> task);
  void finished(std::list<boost::asio::cancellation_signal>::iterator child, Status status);
  void release_one();

  boost::asio::any_io_executor executor_;
  Mutex open_mutex_;
  bool open_ ZARN_GUARDED_BY(open_mutex_) = true;
  std::atomic<std::size_t> running_{0};
  std::atomic<std::size_t> retained_{0};
  // On the executor only.
  std::list<boost::asio::cancellation_signal> children_;
  bool cancelling_ = false;
  std::optional<Error> first_failure_;
  boost::asio::steady_timer changed_;  // never expires; cancelled to wake the waiters
};

}  // namespace zarn
