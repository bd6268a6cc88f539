// TaskScope: children are released as they end, whatever their number; nothing a child throws,
// cancelled or not, gets past the scope; the owner's waits end.
#include "common/task_scope.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/async_runtime.hpp"
#include "common/run_on.hpp"

namespace zarn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kManyChildren = 100'000;

// What the children of one case saw.
struct Probe {
  std::atomic<int> ran{0};       // children that started
  std::atomic<int> tore_down{0};  // children that reached their teardown after a cancel
  std::atomic<std::size_t> most_retained{0};

  void note_retained(const TaskScope& scope) {
    std::size_t now = scope.retained();
    std::size_t seen = most_retained.load();
    while (now > seen && !most_retained.compare_exchange_weak(seen, now)) {
    }
  }
};

asio::awaitable<Status> returns_at_once(std::shared_ptr<Probe> probe) {
  probe->ran.fetch_add(1);
  co_return Status{};
}

asio::awaitable<Status> throws(std::shared_ptr<Probe> probe) {
  probe->ran.fetch_add(1);
  throw std::runtime_error("boom");
  co_return Status{};
}

// Like a listener's connections: each child starts the next one before it ends.
asio::awaitable<Status> starts_the_next(std::shared_ptr<TaskScope> scope, std::shared_ptr<Probe> probe, int left) {
  probe->ran.fetch_add(1);
  probe->note_retained(*scope);
  if (left > 1) scope->spawn(starts_the_next(scope, probe, left - 1));
  co_return Status{};
}

// Waits for good; once cancelled, its teardown awaits again without resetting its cancellation
// state, so that await throws.
asio::awaitable<Status> awaits_in_its_teardown(std::shared_ptr<Probe> probe) {
  probe->ran.fetch_add(1);
  asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
  try {
    co_await forever.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
  }
  probe->tore_down.fetch_add(1);
  forever.expires_after(1ms);
  co_await forever.async_wait(asio::use_awaitable);
  co_return Status{};
}

enum class Ending { kNone, kCloseAndWait, kCancelAndWait, kSpawnAfterClose };

struct Case {
  std::string name;
  std::function<void(const std::shared_ptr<TaskScope>&, const std::shared_ptr<Probe>&)> spawn;
  Ending ending;
  int ran;
  int tore_down;
  std::size_t most_retained;  // the most children held at once; 0: not measured
  std::string failure;        // empty: the ending reports success
};

// The owner, on the scope's executor: ends the scope as the case says and keeps what it returned.
asio::awaitable<void> end_scope(std::shared_ptr<TaskScope> scope, std::shared_ptr<Probe> probe, Ending ending,
                                std::shared_ptr<Status> result) {
  if (ending == Ending::kCloseAndWait || ending == Ending::kSpawnAfterClose) {
    auto closing = scope->close_and_wait();
    *result = co_await std::move(closing);
  }
  if (ending == Ending::kSpawnAfterClose) scope->spawn(returns_at_once(probe));
  if (ending == Ending::kCancelAndWait) {
    auto cancelling = scope->cancel_and_wait();
    co_await std::move(cancelling);
  }
}

class TaskScopeCases : public ::testing::TestWithParam<Case> {};

TEST_P(TaskScopeCases, EveryChildIsReleasedAndTheOwnersWaitEnds) {
  const Case& c = GetParam();
  // One thread runs everything; run() returns once nothing is left to do.
  asio::io_context io;
  auto scope = TaskScope::create(io.get_executor());
  auto probe = std::make_shared<Probe>();
  c.spawn(scope, probe);
  auto result = std::make_shared<Status>();
  auto ended = asio::co_spawn(io, end_scope(scope, probe, c.ending, result), asio::use_future);
  EXPECT_NO_THROW(io.run());

  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready) << "the owner's wait never ended";
  EXPECT_NO_THROW(ended.get());
  EXPECT_EQ(probe->ran.load(), c.ran);
  EXPECT_EQ(probe->tore_down.load(), c.tore_down);
  EXPECT_EQ(scope->running(), 0U);
  EXPECT_EQ(scope->retained(), 0U);
  if (c.most_retained != 0) EXPECT_LE(probe->most_retained.load(), c.most_retained);
  if (c.failure.empty()) {
    EXPECT_TRUE(*result) << result->error().render();
  } else {
    ASSERT_FALSE(*result);
    EXPECT_NE(result->error().render().find(c.failure), std::string::npos) << result->error().render();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskScopeCases,
    ::testing::Values(
        // No wait at all: each child gives back its slot and its count when it ends.
        Case{"ManyShortChildrenAtOnce",
             [](const auto& scope, const auto& probe) {
               for (int i = 0; i < kManyChildren; ++i) scope->spawn(returns_at_once(probe));
             },
             Ending::kNone, kManyChildren, 0, 0, ""},
        Case{"ManyChildrenOneAfterAnother",
             [](const auto& scope, const auto& probe) { scope->spawn(starts_the_next(scope, probe, kManyChildren)); },
             Ending::kNone, kManyChildren, 0, 2, ""},
        Case{"ManyChildrenThenCancel",
             [](const auto& scope, const auto& probe) {
               for (int i = 0; i < kManyChildren; ++i) scope->spawn(returns_at_once(probe));
             },
             Ending::kCancelAndWait, kManyChildren, 0, 0, ""},
        Case{"SpawnAfterCloseIsDropped", [](const auto&, const auto&) {}, Ending::kSpawnAfterClose, 0, 0, 0, ""},
        Case{"AChildThatThrowsGivesItsStatus",
             [](const auto& scope, const auto& probe) {
               scope->spawn(returns_at_once(probe));
               scope->spawn(throws(probe));
             },
             Ending::kCloseAndWait, 2, 0, 0, "boom"},
        Case{"ACancelledChildAwaitingInItsTeardown",
             [](const auto& scope, const auto& probe) {
               for (int i = 0; i < 3; ++i) scope->spawn(awaits_in_its_teardown(probe));
             },
             Ending::kCancelAndWait, 3, 3, 0, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The cases below need more than one thread: a child blocks its thread, or the spawner is not
// on the scope's executor.

asio::awaitable<Status> blocks_then_waits(std::shared_ptr<std::promise<void>> started, std::shared_future<void> released,
                                          std::shared_ptr<Probe> probe) {
  probe->ran.fetch_add(1);
  started->set_value();
  released.wait();  // its first stretch holds the thread, as a blocking call would
  asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
  auto [ec] = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) probe->tore_down.fetch_add(1);
  co_return Status{};
}

TEST(TaskScope, CancelWhileAChildsFirstStretchBlocksEndsIt) {
  auto runtime = AsyncRuntime::create(2, 1);
  ASSERT_TRUE(runtime);
  auto scope = TaskScope::create(asio::make_strand((*runtime)->executor()));
  auto probe = std::make_shared<Probe>();
  auto started = std::make_shared<std::promise<void>>();
  auto blocking = started->get_future();
  std::promise<void> release;
  scope->spawn(blocks_then_waits(started, release.get_future().share(), probe));
  blocking.wait();
  // The cancel is asked for while the child still holds its thread.
  auto cancelled = asio::co_spawn((*runtime)->executor(), scope->cancel_and_wait(), asio::use_future);
  release.set_value();
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(probe->ran.load(), 1);
  EXPECT_EQ(probe->tore_down.load(), 1);
  EXPECT_EQ(scope->running(), 0U);
  EXPECT_EQ(scope->retained(), 0U);
}

TEST(TaskScope, SpawnFromForeignThreads) {
  auto runtime = AsyncRuntime::create(2, 1);
  ASSERT_TRUE(runtime);
  auto scope = TaskScope::create(asio::make_strand((*runtime)->executor()));
  auto probe = std::make_shared<Probe>();
  constexpr int kThreads = 4;
  constexpr int kEach = 2'000;
  {
    std::vector<std::jthread> spawners;
    for (int t = 0; t < kThreads; ++t) {
      spawners.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) scope->spawn(returns_at_once(probe));
      });
    }
  }
  Status all = (*runtime)->block_on(scope->close_and_wait());
  EXPECT_TRUE(all);
  EXPECT_EQ(probe->ran.load(), kThreads * kEach);
  EXPECT_EQ(scope->running(), 0U);
  EXPECT_EQ(scope->retained(), 0U);
}

// A blocking call on the pool that returns only once its hop was cancelled: it never suspends,
// so Boost's hop code awaits once more after it, cancelled.
asio::awaitable<void> returns_once_cancelled(std::shared_ptr<std::promise<void>> started) {
  auto state = co_await asio::this_coro::cancellation_state;
  std::promise<void> cancelled;
  state.slot().assign([&cancelled](asio::cancellation_type) { cancelled.set_value(); });
  started->set_value();
  cancelled.get_future().wait();
  state.slot().clear();
}

asio::awaitable<Status> hops_to_the_pool(asio::any_io_executor pool, std::shared_ptr<std::promise<void>> started,
                                         std::shared_ptr<Probe> probe) {
  probe->ran.fetch_add(1);
  auto hop = run_on(pool, returns_once_cancelled(started));
  co_await std::move(hop);
  probe->tore_down.fetch_add(1);
  // Teardown that awaits without resetting its cancellation state: throws, into the scope.
  asio::steady_timer settle(co_await asio::this_coro::executor, 1ms);
  co_await settle.async_wait(asio::use_awaitable);
  co_return Status{};
}

TEST(TaskScope, ACancelledHopToThePoolCannotAbortTheProcess) {
  auto runtime = AsyncRuntime::create(2, 2);
  ASSERT_TRUE(runtime);
  auto scope = TaskScope::create(asio::make_strand((*runtime)->executor()));
  auto probe = std::make_shared<Probe>();
  auto started = std::make_shared<std::promise<void>>();
  auto on_pool = started->get_future();
  scope->spawn(hops_to_the_pool((*runtime)->blocking_pool().get_executor(), started, probe));
  on_pool.wait();
  auto cancelled = asio::co_spawn((*runtime)->executor(), scope->cancel_and_wait(), asio::use_future);
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(probe->ran.load(), 1);
  EXPECT_EQ(probe->tore_down.load(), 1);
  EXPECT_EQ(scope->running(), 0U);
}

}  // namespace
}  // namespace zarn
