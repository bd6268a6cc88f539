#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/control_plane/queues.hpp"
#include "agent/events/agent_reporter.hpp"
#include "common/wake_flag.hpp"
#include "common/error.hpp"
#include "common/log_throttle.hpp"

namespace zarn::modes {

// What a separately started worker does after one WorkerSync round with the service. Pure:
// the time and the service's answer go in, lines to log and flag changes come out.
class WorkerSyncPolicy {
 public:
  struct Actions {
    // Lines for the runtime log, in order. `info_line` also goes to the process log.
    std::vector<std::string> runtime_lines;
    std::optional<std::string> info_line;
    std::optional<bool> pause;
    bool reconnect = false;
  };

  std::uint64_t last_nonce() const { return last_nonce_; }

  // The service could not be reached: one line at once, then at most one a minute.
  Actions on_unreachable(const Error& error, std::chrono::steady_clock::time_point now);
  // The service answered with its pause flag and reconnect nonce.
  Actions on_control(bool paused, std::uint64_t nonce);

 private:
  std::uint64_t last_nonce_ = 0;
  std::optional<std::pair<bool, std::uint64_t>> last_logged_;
  AtMostEvery unreachable_log_{std::chrono::seconds(60)};
};

// Every 500 ms pulls the pause and reconnect orders from the service into the flags, until
// `stop` is set. Runs on the worker's runtime; the control call itself runs on `blocking`
// (it can take up to ~6.4 s when the service does not answer).
boost::asio::awaitable<void> run_worker_sync_task(SharedWakeFlag stop, agent::SharedFlag pause, SharedWakeFlag reconnect,
                                                  agent::AgentReporter reporter, boost::asio::any_io_executor blocking);

}  // namespace zarn::modes
