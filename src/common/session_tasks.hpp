#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/task_group.hpp"

namespace zarn {

// A task group open to any thread: a live session's (GStreamer callbacks start its tasks here)
// and the agent's sessions themselves. The owner ends them all. Every task runs on `strand`,
// where the group lives.
class SessionTasks : public std::enable_shared_from_this<SessionTasks> {
 public:
  // Builds the task on the strand, so nothing of it runs on the caller's thread; the factory
  // (and what it captured) lives as long as the task.
  using Task = std::function<boost::asio::awaitable<void>()>;

  // `strand` must run one handler at a time (a strand, or an io_context run by one thread).
  static std::shared_ptr<SessionTasks> create(boost::asio::any_io_executor strand);

  const boost::asio::any_io_executor& executor() const { return strand_; }

  // Any thread: starts `task` in the group; dropped once the group is closing.
  void spawn(Task task);

  // Stops taking tasks, then waits for the running ones to end (or cancels them first).
  // Callable from any executor; the owner calls one of them once, at the end.
  boost::asio::awaitable<void> close_and_wait();
  boost::asio::awaitable<void> close_and_cancel();

 private:
  explicit SessionTasks(boost::asio::any_io_executor strand) : strand_(strand), group_(std::move(strand)) {}

  boost::asio::any_io_executor strand_;
  TaskGroup group_;  // on the strand only
  bool open_ = true;  // on the strand only
};

}  // namespace zarn
