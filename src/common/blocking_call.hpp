#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn {

// Runs `call` on the blocking executor and resumes the awaiting coroutine with its result; an
// exception the call throws is rethrown in the coroutine, never on the pool's thread. If the
// coroutine is cancelled, the call still runs to its end; its result is dropped.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::any_io_executor blocking, F call) {
  using R = std::invoke_result_t<F&>;
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr,
                                                                     std::optional<Value>)>;
  auto done = std::make_shared<Channel>(co_await boost::asio::this_coro::executor, 1);
  boost::asio::post(blocking, [done, call = std::move(call)]() mutable {
    std::optional<Value> value;
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<R>) {
        call();
        value.emplace(true);
      } else {
        value.emplace(call());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done->try_send(boost::system::error_code{}, failure, std::move(value));
  });
  auto [failure, result] = co_await done->async_receive(boost::asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace zarn
