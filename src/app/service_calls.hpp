#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "app/app_state.hpp"
#include "app/effects.hpp"
#include "common/owned_tasks.hpp"

namespace zarn::app {

// The application's blocking service calls (lifecycle, state queries, control commands), run
// one at a time on the blocking pool so the window never waits for them. A call returns its
// outcome as a function the UI thread applies to the state later; finishing wakes the window.
class ServiceCalls {
 public:
  // Applies a finished call's answer through its transition; UI thread.
  using Outcome = std::function<Effects(AppState&, const AppTime&)>;
  // The blocking part; runs on a worker and must not throw.
  using Call = std::function<Outcome()>;

  // `tasks` owns the waiting coroutines and outlives this object; `wake` may be empty.
  ServiceCalls(OwnedTasks& tasks, boost::asio::any_io_executor blocking, std::function<void()> wake);
  ServiceCalls(const ServiceCalls&) = delete;
  ServiceCalls& operator=(const ServiceCalls&) = delete;

  // Starts `call`; UI thread, only while none runs.
  void start(Call call);
  // A call was started and its outcome not yet taken.
  bool running() const { return running_; }
  // The outcome of the finished call, once; UI thread.
  std::optional<Outcome> take_finished();

  // Where a worker leaves the outcome; shared with the running call.
  struct Mailbox;

 private:

  OwnedTasks& tasks_;
  boost::asio::any_io_executor blocking_;
  std::shared_ptr<Mailbox> mailbox_;
  bool running_ = false;
};

}  // namespace zarn::app
