#pragma once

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

// Runs `call` on the blocking executor and resumes the awaiting coroutine with its result. The
// call must not throw. If the coroutine is cancelled, the call still runs to its end; its result
// is dropped.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::any_io_executor blocking, F call) {
  using R = std::invoke_result_t<F&>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<R>)>;
  auto done = std::make_shared<Channel>(co_await boost::asio::this_coro::executor, 1);
  boost::asio::post(blocking, [done, call = std::move(call)]() mutable {
    done->try_send(boost::system::error_code{}, std::optional<R>(call()));
  });
  auto result = co_await done->async_receive(boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace zarn
