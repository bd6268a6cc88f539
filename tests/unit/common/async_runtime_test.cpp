/*
 * Tests AsyncRuntime from outside and inside its threads. block_on runs a coroutine to completion
 * and returns Result<T>, or Status for a void coroutine, turning a thrown exception into an Error.
 * Raw handlers posted to executor() and blocking_pool() show that work spreads over several
 * threads and that pool work runs off the caller's thread. Calling block_on on a runtime thread
 * yields an error, and destroying the runtime must not wait out pending timers.
 */
#include "common/async_runtime.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace zarn {
namespace {

namespace asio = boost::asio;

// Suspends on a 1 ms timer, so the sum only exists after the runtime delivers the timer's
// completion.
asio::awaitable<Result<int>> add_later(int a, int b) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return a + b;
}

asio::awaitable<Result<int>> failing() { co_return fail(Error("inner").context("outer")); }

// Throws before any suspension; the unreachable co_return only fixes the value type, which is why
// block_on gives Result<std::string>.
asio::awaitable<std::string> throwing() {
  throw std::runtime_error("boom");
  co_return std::string("unreachable");
}

asio::awaitable<void> nothing() { co_return; }

TEST(AsyncRuntime, BlockOnReturnsResultsAndTurnsExceptionsIntoErrors) {
  auto runtime = AsyncRuntime::create(2);
  ASSERT_TRUE(runtime);
  EXPECT_EQ((*runtime)->thread_count(), 2U);
  auto sum = (*runtime)->block_on(add_later(2, 3));
  static_assert(std::is_same_v<decltype(sum), Result<int>>);
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, 5);
  EXPECT_EQ((*runtime)->block_on(failing()).error().render(), "outer: inner");

  auto thrown = (*runtime)->block_on(throwing());
  static_assert(std::is_same_v<decltype(thrown), Result<std::string>>);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().render(), "boom");
  auto done = (*runtime)->block_on(nothing());
  static_assert(std::is_same_v<decltype(done), Status>);
  EXPECT_TRUE(done);
}

TEST(AsyncRuntime, RunsTasksOnSeveralThreadsAndBlockingWorkOnThePool) {
  // Size 0 leaves the thread count to the runtime; the rendezvous below needs at least two
  // threads.
  auto runtime = AsyncRuntime::create(0);
  ASSERT_TRUE(runtime);
  EXPECT_GE((*runtime)->thread_count(), 2U);

  // Two tasks that each wait for the other can only finish if two runtime threads serve them.
  std::atomic<int> arrived{0};
  std::promise<void> both;
  auto rendezvous = [&] {
    if (++arrived == 2) both.set_value();
  };
  std::promise<void> release;
  // Each handler copies the shared future, so both can block on it at the same time.
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) {
    asio::post((*runtime)->executor(), [&rendezvous, released] {
      rendezvous();
      released.wait();
    });
  }
  both.get_future().wait();
  release.set_value();

  std::promise<std::thread::id> pool_thread;
  asio::post((*runtime)->blocking_pool(), [&] { pool_thread.set_value(std::this_thread::get_id()); });
  EXPECT_NE(pool_thread.get_future().get(), std::this_thread::get_id());
}

TEST(AsyncRuntime, BlockOnFromARuntimeThreadIsAnErrorNotADeadlock) {
  auto runtime = AsyncRuntime::create(2);
  ASSERT_TRUE(runtime);
  std::promise<Status> inner;
  // This runs on a worker thread, so block_on must return the error at once rather than wait.
  asio::post((*runtime)->executor(), [&] { inner.set_value((*runtime)->block_on(nothing())); });
  auto status = inner.get_future().get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().render(), "block_on called from a runtime thread");
}

// Signals only once the timer exists, so the reset below happens while the coroutine is parked on
// the hour-long wait.
asio::awaitable<void> sleep_for_an_hour(std::shared_ptr<std::promise<void>> started) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  started->set_value();
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncRuntime, DestructionDropsPendingTasksAndJoins) {
  auto runtime = AsyncRuntime::create(2);
  ASSERT_TRUE(runtime);
  auto started = std::make_shared<std::promise<void>>();
  auto waiting = started->get_future();
  asio::co_spawn((*runtime)->executor(), sleep_for_an_hour(started), asio::detached);
  waiting.wait();
  runtime->reset();  // must return promptly despite the hour-long wait
  SUCCEED();
}

}  // namespace
}  // namespace zarn
