/*
 * Runs child coroutines on the scope's executor and lets any coroutine wait for them or cancel
 * them. spawn counts a child under open_mutex_ and posts its start; start registers a cancellation
 * signal and launches child_body, and its completion calls finished, which keeps the first failure
 * and calls release_one. Every release cancels the changed_ timer, which never expires on its own,
 * so wait_on_executor wakes and checks again.
 */
#include "common/task_scope.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/exception_text.hpp"
#include "common/log.hpp"
#include "common/run_on.hpp"

namespace zarn {
namespace asio = boost::asio;

namespace {

// Whatever the child does, it ends in a Status: an exception, a cancelled child's included,
// stops here.
asio::awaitable<Status> child_body(asio::awaitable<Status> task) {
  Status status;
  std::exception_ptr failure;
  try {
    status = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  // This is cleared before the next await, so a cancelled child still reaches the logging below
  // instead of throwing.
  co_await asio::this_coro::throw_if_cancelled(false);  // see detail::settled
  if (failure) {
    // Tells a child ended by its scope's cancel (logged at debug) apart from one that failed by
    // itself (logged as an error).
    const bool cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    std::string text = describe(failure);
    if (cancelled) {
      log::get(log::kAgent)->debug("Task ended by its cancellation: {}", text);
    } else {
      log::get(log::kAgent)->error("Task failed with an exception: {}", text);
    }
    status = Error("the task ended by an exception: " + text);
  }
  co_return status;
}

asio::awaitable<Status> as_status(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return Status{};
}

asio::awaitable<Status> from_factory(TaskScope::Factory factory) {
  auto task = factory();
  co_await std::move(task);
  co_return Status{};
}

}  // namespace

std::shared_ptr<TaskScope> TaskScope::create(asio::any_io_executor executor) {
  return std::shared_ptr<TaskScope>(new TaskScope(std::move(executor)));
}

TaskScope::TaskScope(asio::any_io_executor executor)
    : executor_(executor), changed_(std::move(executor), asio::steady_timer::time_point::max()) {}

void TaskScope::spawn(asio::awaitable<Status> task) {
  {
    MutexLock lock(open_mutex_);
    if (!open_) return;
    // The count goes up before the post and under the same lock as the open check, so a waiter
    // never sees zero while a spawned child is still queued.
    running_.fetch_add(1);
  }
  asio::post(executor_, [self = shared_from_this(), task = std::move(task)]() mutable { self->start(std::move(task)); });
}

void TaskScope::spawn(asio::awaitable<void> task) { spawn(as_status(std::move(task))); }

void TaskScope::spawn(Factory factory) { spawn(from_factory(std::move(factory))); }

void TaskScope::close() {
  MutexLock lock(open_mutex_);
  open_ = false;
}

void TaskScope::start(asio::awaitable<Status> task) {
  if (cancelling_) {
    // Spawned before the scope closed, reached here after its cancel: it never starts.
    release_one();
    return;
  }
  // A list node stays at the same address while others are erased, so the bound signal stays valid
  // and finished can erase it by iterator.
  auto child = children_.emplace(children_.end());
  retained_.fetch_add(1);
  auto done = [self = shared_from_this(), child](const std::exception_ptr& failure, Status status) {
    self->finished(child, failure ? Status(Error(describe(failure))) : std::move(status));
  };
  asio::co_spawn(executor_, child_body(std::move(task)), asio::bind_cancellation_slot(child->slot(), std::move(done)));
}

void TaskScope::finished(std::list<asio::cancellation_signal>::iterator child, Status status) {
  children_.erase(child);
  retained_.fetch_sub(1);
  // Only the first failure is kept.
  if (!status && !first_failure_) first_failure_ = std::move(status).error();
  release_one();
}

void TaskScope::release_one() {
  running_.fetch_sub(1);
  // Cancelling the timer is how waiters are woken: any wait pending on changed_ completes at once.
  changed_.cancel();
}

asio::awaitable<Status> TaskScope::wait_on_executor(std::shared_ptr<TaskScope> self, bool until_first_failure) {
  for (;;) {
    if (until_first_failure && self->first_failure_) co_return *self->first_failure_;
    if (self->running_.load() == 0) co_return self->first_failure_ ? Status(*self->first_failure_) : Status{};
    // The result is ignored because a release and the waiter's own cancellation both end the wait
    // the same way; the cancellation state is checked next.
    co_await self->changed_.async_wait(asio::as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_return Status(Error("cancelled"));
    }
  }
}

asio::awaitable<Status> TaskScope::close_on_executor(std::shared_ptr<TaskScope> self) {
  self->close();
  auto waiting = wait_on_executor(self, true);
  Status all = co_await std::move(waiting);
  // After a failure the remaining children are cancelled, and the close still returns that first
  // failure.
  if (!all) {
    auto cancelling = cancel_on_executor(self);
    co_await std::move(cancelling);
  }
  co_return all;
}

asio::awaitable<void> TaskScope::cancel_on_executor(std::shared_ptr<TaskScope> self) {
  self->close();
  // Set before the emits, so children whose start is still posted give back their count without
  // ever running.
  self->cancelling_ = true;
  for (auto& child : self->children_) child.emit(asio::cancellation_type::terminal);
  auto waiting = wait_on_executor(std::move(self), false);
  (void)co_await std::move(waiting);
}

asio::awaitable<Status> TaskScope::wait_all_or_first_error() {
  auto hop = run_on(executor_, wait_on_executor(shared_from_this(), true));
  co_return co_await std::move(hop);
}

asio::awaitable<Status> TaskScope::close_and_wait() {
  // run_to_end_on keeps the caller's cancellation from cutting the close short, while
  // wait_all_or_first_error uses run_on and can be cancelled.
  auto hop = run_to_end_on(executor_, close_on_executor(shared_from_this()));
  co_return co_await std::move(hop);
}

asio::awaitable<void> TaskScope::cancel_and_wait() {
  auto hop = run_to_end_on(executor_, cancel_on_executor(shared_from_this()));
  co_await std::move(hop);
}

}  // namespace zarn
