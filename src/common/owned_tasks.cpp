#include "common/owned_tasks.hpp"

#include <exception>
#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>

namespace zarn {

namespace asio = boost::asio;

OwnedTasks::OwnedTasks(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)), scope_(TaskScope::create(strand_)) {}

void OwnedTasks::stop() {
  if (stopped_) return;
  stopped_ = true;
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  // The stopping task holds the scope: should the runtime no longer run, the scope stays with the
  // tasks it never got to end instead of going away under them.
  asio::co_spawn(strand_, scope_->cancel_and_wait(), [finished, scope = scope_](const std::exception_ptr&) {
    finished->set_value();
  });
  done.wait_for(kStopLimit);
}

}  // namespace zarn
