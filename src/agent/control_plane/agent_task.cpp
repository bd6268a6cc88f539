#include "agent/control_plane/agent_task.hpp"
#include "agent/control_plane/connection.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/config/registration_label.hpp"
#include "common/log.hpp"
#include "common/run_on.hpp"
#include "common/task_scope.hpp"

namespace zarn::agent {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;

struct ReconnectLoopInputs {
  asio::any_io_executor runtime;
  AgentRegistrationConfig registration;
  std::string server_url;
  AgentReporter reporter;
  AgentFlags flags;
  AgentTaskState state;
  asio::any_io_executor blocking;
  AgentTaskOptions options;
};

asio::awaitable<Status> reconnect_loop(ReconnectLoopInputs in) {
  const AgentReporter& reporter = in.reporter;
  const std::string label = registration_label(in.registration);
  asio::steady_timer delay(co_await asio::this_coro::executor);
  for (;;) {
    emit(reporter, events::Connection{service::ConnectionStatus::Connecting});
    emit(reporter, events::Status{in.registration.tenant_name.empty()
                                      ? std::string("Connecting to control plane...")
                                      : "Connecting to control plane for " + in.registration.tenant_name + "..."});

    auto loop = run_signaling_loop_on(in.runtime, in.registration, in.server_url, reporter, in.flags, in.state,
                                      in.blocking, in.options);
    Status outcome = co_await std::move(loop);
    if (!outcome) {
      std::string rendered = outcome.error().render();
      log::get(log::kAgent)->error("Control-plane connection failed: {}", rendered);
      emit(reporter, events::Log{"Connection error for " + label + ": " + rendered + ". Reconnecting..."});
      emit(reporter, events::Status{"Disconnected. Reconnecting..."});
    } else {
      emit(reporter, events::Log{"Connection closed for " + label + ". Reconnecting..."});
    }
    emit(reporter, events::Connection{service::ConnectionStatus::Disconnected});

    if (in.flags.reconnect->exchange(false)) {
      in.state.reconnects_consumed->fetch_add(1);
      emit(reporter, events::Log{"Reconnect requested - restarting immediately"});
    } else if (!in.flags.stop->load()) {
      // A stop ends the delay at once.
      delay.expires_after(in.options.reconnect_delay);
      auto delayed = delay.async_wait(kTuple);
      auto stopping = in.flags.stop->raised();
      auto first = std::move(delayed) || std::move(stopping);
      (void)co_await std::move(first);
      auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
      if (cancelled != asio::cancellation_type::none) co_return Status{};  // the agent task is being torn down
    }
    if (in.flags.stop->load()) {
      emit(reporter, events::Log{"Stop requested for " + label});
      co_return Status{};
    }
  }
}

// A reconnect loop that ends by an exception is reported like a task that could not be joined.
asio::awaitable<Status> guarded_reconnect_loop(ReconnectLoopInputs in) {
  std::string failure;
  try {
    auto loop = reconnect_loop(std::move(in));
    co_return co_await std::move(loop);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return fail("Agent task failed: " + failure);
}

asio::awaitable<Status> run_agent_task(asio::any_io_executor runtime, AgentConfig config, AgentReporter reporter,
                                       AgentFlags flags, UnattendedSessionRunner run_session,
                                       asio::any_io_executor blocking, AgentTaskOptions options) {
  config = normalize(std::move(config));
  append_runtime_log(reporter, "Agent task starting for installation " + config.installation_id + " host " +
                                   config.host_instance_id + " with " +
                                   std::to_string(config.registrations.size()) + " registration(s)");
  std::vector<AgentRegistrationConfig> usable = active_registrations(config);
  if (usable.empty()) {
    append_runtime_log(reporter, "Agent task aborted because there are no active registrations");
    co_return fail("Host agent has no active registrations configured.");
  }
  emit(reporter, events::AgentRunning{true});
  emit(reporter, events::Log{"Starting " + std::to_string(usable.size()) + " tenant registration(s)"});

  AgentTaskState state;
  state.run_session = std::move(run_session);
  state.sessions = TaskScope::create(asio::make_strand(runtime));
  auto loops = TaskScope::create(co_await asio::this_coro::executor);
  for (AgentRegistrationConfig& registration : usable) {
    loops->spawn(guarded_reconnect_loop(ReconnectLoopInputs{runtime, std::move(registration), config.server_url, reporter, flags,
                                                   state, blocking, options}));
  }
  auto first_end = loops->wait_all_or_first_error();
  Status outcome = co_await std::move(first_end);
  auto loops_ended = loops->cancel_and_wait();
  co_await std::move(loops_ended);
  // The connections are closed: a session still running stops now, in its usual order.
  auto sessions_ended = state.sessions->cancel_and_wait();
  co_await std::move(sessions_ended);
  emit(reporter, events::AgentRunning{false});
  emit(reporter, events::Connection{service::ConnectionStatus::Disconnected});
  co_return outcome;
}

}  // namespace

asio::awaitable<Status> start_agent_task(AgentConfig config, AgentReporter reporter, AgentFlags flags,
                                         UnattendedSessionRunner run_session, asio::any_io_executor blocking,
                                         AgentTaskOptions options) {
  asio::any_io_executor runtime = co_await asio::this_coro::executor;
  // The task set lives on one strand; each connection gets a strand of its own.
  auto task = run_agent_task(runtime, std::move(config), std::move(reporter), std::move(flags), std::move(run_session),
                             std::move(blocking), std::move(options));
  auto strand = asio::make_strand(runtime);
  auto on_strand = run_on(strand, std::move(task));
  co_return co_await std::move(on_strand);
}

}  // namespace zarn::agent
