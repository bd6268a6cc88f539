#include "app/service_calls.hpp"

#include <utility>

#include "common/blocking_call.hpp"
#include "common/mutex.hpp"

namespace zarn::app {

namespace asio = boost::asio;

struct ServiceCalls::Mailbox {
  std::function<void()> wake;
  Mutex mutex;
  std::optional<Outcome> outcome ZARN_GUARDED_BY(mutex);

  void deliver(Outcome finished) {
    {
      MutexLock lock(mutex);
      outcome = std::move(finished);
    }
    if (wake) wake();
  }
};

namespace {

asio::awaitable<void> run_call(ServiceCalls::Call call, std::shared_ptr<ServiceCalls::Mailbox> mailbox,
                               asio::any_io_executor blocking) {
  try {
    auto finished = run_blocking(std::move(blocking), std::move(call));
    ServiceCalls::Outcome outcome = co_await std::move(finished);
    mailbox->deliver(std::move(outcome));
  } catch (const std::exception&) {
    // Cancelled with its owner: the application is going and takes no more answers.
  }
}

}  // namespace

ServiceCalls::ServiceCalls(OwnedTasks& tasks, asio::any_io_executor blocking, std::function<void()> wake)
    : tasks_(tasks), blocking_(std::move(blocking)), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->wake = std::move(wake);
}

void ServiceCalls::start(Call call) {
  running_ = true;
  auto task = run_call(std::move(call), mailbox_, blocking_);
  tasks_.spawn(std::move(task));
}

std::optional<ServiceCalls::Outcome> ServiceCalls::take_finished() {
  std::optional<Outcome> finished;
  {
    MutexLock lock(mailbox_->mutex);
    finished.swap(mailbox_->outcome);
  }
  if (finished) running_ = false;
  return finished;
}

}  // namespace zarn::app
