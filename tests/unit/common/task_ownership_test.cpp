// The owners of child tasks: OwnedTasks for owners that are not coroutines, run_beside for a task
// with a companion. Each must end its children before it returns.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime.hpp"
#include "common/owned_tasks.hpp"
#include "common/run_beside.hpp"

namespace zarn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Waits until cancelled, then records that it saw the end.
asio::awaitable<void> wait_for_cancel(std::shared_ptr<std::atomic<int>> ended) {
  asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
  co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
  ended->fetch_add(1);
}

// Starts a child of the same owner, then waits like wait_for_cancel.
asio::awaitable<void> spawn_and_wait(OwnedTasks* tasks, std::shared_ptr<std::atomic<int>> ended,
                                     std::shared_ptr<std::promise<void>> spawned) {
  tasks->spawn(wait_for_cancel(ended));
  spawned->set_value();
  auto waiting = wait_for_cancel(ended);
  co_await std::move(waiting);
}

TEST(OwnedTasks, StopEndsEveryTaskIncludingThoseTheTasksStartedAndDropsLaterOnes) {
  auto runtime = AsyncRuntime::create(2, 1);
  ASSERT_TRUE(runtime);
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto spawned = std::make_shared<std::promise<void>>();
  auto spawned_done = spawned->get_future();
  {
    OwnedTasks tasks((*runtime)->executor());
    tasks.spawn(wait_for_cancel(ended));
    tasks.spawn(spawn_and_wait(&tasks, ended, spawned));
    spawned_done.wait();
    tasks.stop();
    EXPECT_EQ(ended->load(), 3);
    tasks.spawn(wait_for_cancel(ended));
  }
  // A task spawned after stop never ran; the destructor had nothing left to wait for.
  EXPECT_EQ(ended->load(), 3);
}

asio::awaitable<Status> wait_for_companion(std::shared_ptr<std::promise<void>> companion_ran) {
  // Blocks this thread on purpose: the companion must still get to run.
  const bool ran = companion_ran->get_future().wait_for(30s) == std::future_status::ready;
  co_return ran ? Status{} : Status(Error("the companion never ran"));
}

asio::awaitable<void> companion(std::shared_ptr<std::promise<void>> ran, std::shared_ptr<std::atomic<int>> ended) {
  // Like a listener whose first client comes later: it needs its strand again after the task began.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  ran->set_value();
  auto waiting = wait_for_cancel(std::move(ended));
  co_await std::move(waiting);
}

asio::awaitable<Status> task_beside_companion(std::shared_ptr<std::atomic<int>> ended) {
  auto ran = std::make_shared<std::promise<void>>();
  auto task = wait_for_companion(ran);
  auto beside = companion(ran, ended);
  auto both = run_beside(std::move(task), std::move(beside));
  Status status = co_await std::move(both);
  // The companion has ended by the time the task's result comes back.
  if (status && ended->load() != 1) co_return Status(Error("the companion was still running"));
  co_return status;
}

TEST(RunBeside, TheCompanionRunsWhileTheTaskBlocksAndEndsBeforeTheResultReturns) {
  auto runtime = AsyncRuntime::create(2, 1);
  ASSERT_TRUE(runtime);
  auto ended = std::make_shared<std::atomic<int>>(0);
  Status status = (*runtime)->block_on(task_beside_companion(ended));
  EXPECT_TRUE(status) << status.error().render();
}

asio::awaitable<Status> fails_at_once() { co_return Status(Error("worker failed")); }

TEST(RunBeside, TheTasksFailureComesBack) {
  auto runtime = AsyncRuntime::create(2, 1);
  ASSERT_TRUE(runtime);
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto failing = fails_at_once();
  auto beside = wait_for_cancel(ended);
  Status status = (*runtime)->block_on(run_beside(std::move(failing), std::move(beside)));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().render(), "worker failed");
  EXPECT_EQ(ended->load(), 1);
}

}  // namespace
}  // namespace zarn
