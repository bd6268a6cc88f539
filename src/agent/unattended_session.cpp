#include "agent/unattended_session.hpp"

#include <mutex>
#include <utility>

namespace zarn::agent {
namespace {

std::mutex runner_mutex;
UnattendedSessionRunner installed_runner;

}  // namespace

void install_unattended_session_runner(UnattendedSessionRunner runner) {
  std::lock_guard lock(runner_mutex);
  installed_runner = std::move(runner);
}

boost::asio::awaitable<Status> run_unattended_session(UnattendedSessionInputs inputs) {
  UnattendedSessionRunner runner;
  {
    std::lock_guard lock(runner_mutex);
    runner = installed_runner;
  }
  auto session = runner ? runner(std::move(inputs)) : unavailable_unattended_session(std::move(inputs));
  co_return co_await std::move(session);
}

}  // namespace zarn::agent
