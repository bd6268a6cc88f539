#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "common/task_scope.hpp"

namespace zarn {

// A TaskScope for an owner that is not itself a coroutine (the desktop application, a listener
// handle): on a strand of its own, ended by a blocking `stop` (the destructor does it too), so the
// owner calls it before it lets go of anything the tasks use. `spawn` may be called from any
// thread, the tasks included.
class OwnedTasks {
 public:
  // How long `stop` waits for a runtime that no longer runs anything.
  static constexpr std::chrono::seconds kStopLimit{5};

  explicit OwnedTasks(const boost::asio::any_io_executor& executor);
  OwnedTasks(const OwnedTasks&) = delete;
  OwnedTasks& operator=(const OwnedTasks&) = delete;
  ~OwnedTasks() { stop(); }

  // Starts `task` on the strand; after `stop` it is dropped unstarted.
  void spawn(boost::asio::awaitable<void> task) { scope_->spawn(std::move(task)); }
  // Cancels every task and blocks until all have ended. Never call it on the strand itself.
  void stop();

  boost::asio::strand<boost::asio::any_io_executor> strand() const { return strand_; }
  const TaskScope& scope() const { return *scope_; }

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<TaskScope> scope_;
  bool stopped_ = false;
};

}  // namespace zarn
