#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn {

namespace detail {

// A coroutine started on another executor runs inside this wrapper. Boost 1.81's start-up code
// awaits once more after a task that never left its first turn; had the task been cancelled by
// then, that await throws "co_await: Operation canceled" past every completion handler and the
// thread that ran it ends the process (a clipboard read on the blocking pool, cancelled by a
// session's teardown, did). The task's own result and exceptions pass through unchanged.
template <class T>
boost::asio::awaitable<T> settled(boost::asio::awaitable<T> task) {
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace(true);
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace detail

// Runs `task` on `executor` and resumes the caller with its result (or exception). Cancelling the
// caller cancels the task.
template <class T>
boost::asio::awaitable<T> run_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  auto hop = boost::asio::co_spawn(executor, detail::settled(std::move(task)), boost::asio::use_awaitable);
  co_return co_await std::move(hop);
}

// Like run_on, but the caller's cancellation does not reach the task: for work that has to end on
// its own terms (a blocking call, a scope waiting for its children).
template <class T>
boost::asio::awaitable<T> run_to_end_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
  auto token = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  auto hop = boost::asio::co_spawn(executor, detail::settled(std::move(task)), std::move(token));
  co_return co_await std::move(hop);
}

}  // namespace zarn
