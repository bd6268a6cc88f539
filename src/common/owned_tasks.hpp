#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "common/task_group.hpp"

namespace zarn {

// The child tasks of an owner that is not itself a coroutine (the desktop application, a
// listener handle). They run in a TaskGroup on a strand of their own. `spawn` may be called from
// any thread, the tasks included; `stop` cancels them all and waits until they have ended, so
// the owner calls it before it lets go of anything they use (the destructor does it too).
class OwnedTasks {
 public:
  // How long `stop` waits for a runtime that no longer runs anything.
  static constexpr std::chrono::seconds kStopLimit{5};

  explicit OwnedTasks(const boost::asio::any_io_executor& executor);
  OwnedTasks(const OwnedTasks&) = delete;
  OwnedTasks& operator=(const OwnedTasks&) = delete;
  ~OwnedTasks() { stop(); }

  // Starts `task` on the strand; after `stop` it is dropped unstarted.
  void spawn(boost::asio::awaitable<void> task);
  // Cancels every task and blocks until all have ended. Never call it on the strand itself.
  void stop();

  boost::asio::strand<boost::asio::any_io_executor> strand() const;

 private:
  struct State;
  static boost::asio::awaitable<void> stop_on_strand(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  bool stopped_ = false;
};

}  // namespace zarn
