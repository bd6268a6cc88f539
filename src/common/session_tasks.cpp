/*
 * Runs a session's tasks in one TaskGroup kept on a strand. spawn may be called from any thread
 * and hops onto the strand before touching the group; both close coroutines are spawned onto the
 * strand, clear open_ there and then wait for the group, so a task whose hop arrives after that is
 * dropped.
 */
#include "common/session_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn {
namespace asio = boost::asio;

namespace {

// Keeps the factory, and whatever it captured, alive for as long as its task runs.
asio::awaitable<void> run_task(SessionTasks::Task task) {
  auto running = task();
  co_await std::move(running);
}

}  // namespace

std::shared_ptr<SessionTasks> SessionTasks::create(asio::any_io_executor strand) {
  return std::shared_ptr<SessionTasks>(new SessionTasks(std::move(strand)));
}

void SessionTasks::spawn(Task task) {
  // The captured shared pointer keeps the object alive while the hop is queued; open_ is read here
  // on the strand, the same place the close coroutines clear it.
  asio::dispatch(strand_, [self = shared_from_this(), task = std::move(task)] {
    if (self->open_) self->group_.spawn(run_task(std::move(task)));
  });
}

asio::awaitable<void> SessionTasks::close_and_wait() {
  auto close = [self = shared_from_this()]() -> asio::awaitable<void> {
    self->open_ = false;
    // When any child fails, the wait ends early and the remaining children are cancelled and
    // waited for, so no child outlives the close.
    if (auto all = co_await self->group_.wait_all_or_first_error(); !all) co_await self->group_.cancel_and_wait();
  };
  auto closing = asio::co_spawn(strand_, std::move(close), asio::use_awaitable);
  co_await std::move(closing);
}

asio::awaitable<void> SessionTasks::close_and_cancel() {
  auto close = [self = shared_from_this()]() -> asio::awaitable<void> {
    self->open_ = false;
    co_await self->group_.cancel_and_wait();
  };
  auto closing = asio::co_spawn(strand_, std::move(close), asio::use_awaitable);
  co_await std::move(closing);
}

}  // namespace zarn
