#pragma once

#include <exception>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/result.hpp"
#include "common/task_scope.hpp"

namespace zarn {

// Runs `task` in the calling coroutine with `companion` beside it (a helper that serves the task,
// such as a control channel). The companion is the one child of a scope on a strand of its own,
// so it runs while the task blocks its thread; once `task` ends, the companion is cancelled and
// waited for before the task's result is returned.
inline boost::asio::awaitable<Status> run_beside(boost::asio::awaitable<Status> task,
                                                 boost::asio::awaitable<void> companion) {
  auto beside = TaskScope::create(boost::asio::make_strand(co_await boost::asio::this_coro::executor));
  beside->spawn(std::move(companion));
  Status status;
  std::exception_ptr failure;
  try {
    status = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await boost::asio::this_coro::reset_cancellation_state();
  auto ending = beside->cancel_and_wait();
  co_await std::move(ending);
  if (failure) std::rethrow_exception(failure);
  co_return status;
}

}  // namespace zarn
