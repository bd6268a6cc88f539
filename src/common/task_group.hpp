#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"

namespace zarn {

// Child tasks of one owner coroutine, each able to be cancelled. The owner creates the group,
// spawns children and must `co_await cancel_and_wait()` (or `wait_*` until all are done)
// before the group goes away. Not thread-safe: use it from the owner's executor (a strand),
// on which the children run too.
class TaskGroup {
 public:
  explicit TaskGroup(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)), done_(std::make_shared<DoneChannel>(executor_, kMaxChildren)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task`; its Status (an escaping exception becomes an error) is kept for wait_first_error.
  // Completions are queued without blocking, so the queue must hold every child's at once.
  static constexpr std::size_t kMaxChildren = 1 << 16;

  void spawn(boost::asio::awaitable<Status> task) {
    auto& signal = signals_.emplace_back(std::make_unique<boost::asio::cancellation_signal>());
    ++running_;
    boost::asio::co_spawn(executor_, std::move(task),
                          boost::asio::bind_cancellation_slot(
                              signal->slot(), [done = done_](const std::exception_ptr& failure, Status result) {
                                Status status = failure ? Status(Error(describe(failure))) : std::move(result);
                                done->try_send(boost::system::error_code{}, std::optional<Status>(std::move(status)));
                              }));
  }
  void spawn(boost::asio::awaitable<void> task) {
    spawn([](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<Status> {
      co_await std::move(inner);
      co_return Status{};
    }(std::move(task)));
  }

  // Waits until every child ended, or the first one failed; returns that failure. When the
  // owner itself is cancelled meanwhile, returns an error and the children keep running.
  boost::asio::awaitable<Status> wait_all_or_first_error() {
    while (running_ > 0) {
      std::optional<Status> status = co_await next_done();
      if (!status) co_return Status(Error("cancelled"));
      if (!*status) co_return std::move(*status);
    }
    co_return Status{};
  }

  // Cancels every child still running and waits for all of them to end. An owner that may have
  // been cancelled resets its cancellation state first (this_coro::reset_cancellation_state):
  // Asio throws at any co_await, this one included, in a coroutine that was cancelled.
  boost::asio::awaitable<void> cancel_and_wait() {
    co_await boost::asio::this_coro::reset_cancellation_state();
    for (auto& signal : signals_) signal->emit(boost::asio::cancellation_type::terminal);
    while (running_ > 0) (void)co_await next_done();
  }

  std::size_t running() const { return running_; }

 private:
  using DoneChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Status>)>;

  static std::string describe(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown exception";
    }
  }

  // The next child's result; none when this wait was cancelled.
  boost::asio::awaitable<std::optional<Status>> next_done() {
    auto [ec, status] = co_await done_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
    --running_;
    co_return status ? std::move(*status) : Status{};
  }

  boost::asio::any_io_executor executor_;
  std::shared_ptr<DoneChannel> done_;
  std::vector<std::unique_ptr<boost::asio::cancellation_signal>> signals_;
  std::size_t running_ = 0;
};

}  // namespace zarn
