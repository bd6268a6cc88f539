#include "common/owned_tasks.hpp"

#include <exception>
#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>

namespace zarn {

namespace asio = boost::asio;

struct OwnedTasks::State {
  explicit State(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), group(strand) {}

  asio::strand<asio::any_io_executor> strand;
  TaskGroup group;  // used on `strand` only
  bool stopped = false;
};

OwnedTasks::OwnedTasks(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {}

void OwnedTasks::spawn(asio::awaitable<void> task) {
  asio::dispatch(state_->strand, [state = state_, task = std::move(task)]() mutable {
    if (!state->stopped) state->group.spawn(std::move(task));
  });
}

void OwnedTasks::stop() {
  if (stopped_) return;
  stopped_ = true;
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  // The stopping task holds the state: should the runtime no longer run, the group stays with
  // the tasks it never got to end instead of going away under them.
  asio::co_spawn(state_->strand, stop_on_strand(state_),
                 [finished](const std::exception_ptr&) { finished->set_value(); });
  done.wait_for(kStopLimit);
}

asio::strand<asio::any_io_executor> OwnedTasks::strand() const { return state_->strand; }

asio::awaitable<void> OwnedTasks::stop_on_strand(std::shared_ptr<State> state) {
  state->stopped = true;
  co_await state->group.cancel_and_wait();
}

}  // namespace zarn
