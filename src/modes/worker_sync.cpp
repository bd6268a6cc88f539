#include "modes/worker_sync.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/blocking_call.hpp"
#include "common/log.hpp"
#include "service/control_client.hpp"

namespace zarn::modes {
namespace {

constexpr auto kSyncInterval = std::chrono::milliseconds(500);

}  // namespace

WorkerSyncPolicy::Actions WorkerSyncPolicy::on_unreachable(const Error& error,
                                                            std::chrono::steady_clock::time_point now) {
  Actions actions;
  if (!unreachable_log_.admit(now)) return actions;
  std::string line = "Managed worker could not reach service control channel: " + error.render();
  actions.runtime_lines.push_back(line);
  actions.info_line = std::move(line);
  return actions;
}

WorkerSyncPolicy::Actions WorkerSyncPolicy::on_control(bool paused, std::uint64_t nonce) {
  Actions actions;
  unreachable_log_.reset();
  if (!last_logged_ || last_logged_->first != paused || last_logged_->second != nonce) {
    actions.runtime_lines.push_back("Managed worker sync: paused=" + std::string(paused ? "true" : "false") +
                                    " reconnect_nonce=" + std::to_string(nonce));
    last_logged_ = {paused, nonce};
  }
  actions.pause = paused;
  if (nonce != last_nonce_) {
    last_nonce_ = nonce;
    actions.reconnect = true;
    actions.runtime_lines.push_back("Managed worker noticed reconnect request nonce=" + std::to_string(nonce));
  }
  return actions;
}

boost::asio::awaitable<void> run_worker_sync_task(SharedWakeFlag stop, agent::SharedFlag pause, SharedWakeFlag reconnect,
                                                  agent::AgentReporter reporter, boost::asio::any_io_executor blocking) {
  auto logger = log::get(log::kAgent);
  WorkerSyncPolicy policy;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!stop->load()) {
    auto sync = [nonce = policy.last_nonce()] { return service::sync_managed_worker_control(nonce); };
    auto control = co_await run_blocking(blocking, std::move(sync));
    auto actions = control ? policy.on_control(control->paused, control->reconnect_nonce)
                           : policy.on_unreachable(control.error(), std::chrono::steady_clock::now());
    if (actions.info_line) logger->info("{}", *actions.info_line);
    // The flags change before the lines are written, so a reader of the log sees them in force.
    if (actions.pause) pause->store(*actions.pause);
    if (actions.reconnect) reconnect->store(true);
    for (const auto& line : actions.runtime_lines) append_runtime_log(reporter, line);
    timer.expires_after(kSyncInterval);
    auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return;
  }
}

}  // namespace zarn::modes
