#pragma once

#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"
#include "common/task_group.hpp"

namespace zarn {

namespace detail {
// Spawned from the strand, a task would start inline on it and hold it for as long as its first
// stretch runs, blocking calls included; it begins on a turn of its own instead.
inline boost::asio::awaitable<Status> start_apart(boost::asio::awaitable<Status> task) {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return co_await std::move(task);
}

inline boost::asio::awaitable<Status> own_companion(boost::asio::any_io_executor runtime, boost::asio::awaitable<Status> task,
                                                    boost::asio::awaitable<void> companion) {
  TaskGroup beside(co_await boost::asio::this_coro::executor);
  beside.spawn(std::move(companion));
  auto main = boost::asio::co_spawn(runtime, start_apart(std::move(task)), boost::asio::as_tuple(boost::asio::use_awaitable));
  auto [failure, status] = co_await std::move(main);
  co_await beside.cancel_and_wait();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(status);
}
}  // namespace detail

// Runs `task` on the calling coroutine's executor with `companion` beside it (a helper that
// serves the task, such as a control channel). The companion is a child of this call, in a
// TaskGroup on a strand of its own: once `task` ends, it is cancelled and waited for before the
// task's result is returned.
inline boost::asio::awaitable<Status> run_beside(boost::asio::awaitable<Status> task,
                                                 boost::asio::awaitable<void> companion) {
  boost::asio::any_io_executor runtime = co_await boost::asio::this_coro::executor;
  auto strand = boost::asio::make_strand(runtime);
  auto owner = detail::own_companion(runtime, std::move(task), std::move(companion));
  auto on_strand = boost::asio::co_spawn(strand, std::move(owner), boost::asio::use_awaitable);
  co_return co_await std::move(on_strand);
}

}  // namespace zarn
