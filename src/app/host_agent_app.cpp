#include "app/host_agent_app.hpp"

#include <deque>

#include "agent/config/config.hpp"
#include "agent/enrollment/enrollment.hpp"
#include "agent/enrollment/launch_enrollment.hpp"
#include "agent/events/agent_reporter.hpp"
#include "app/transitions.hpp"
#include "app/ui_files.hpp"
#include "common/log.hpp"
#include "common/overloaded.hpp"
#include "service/control_client.hpp"
#include "agent/config/uninstall.hpp"

namespace zarn::app {
namespace {

namespace asio = boost::asio;
namespace ev = agent::events;

// The running service's state; none when it does not answer with one.
std::optional<service::ServiceRuntimeSnapshot> query_runtime_snapshot() {
  auto answer = service::query_service_state();
  if (!answer) return std::nullopt;
  if (auto* state = std::get_if<service::StateResponse>(&*answer)) return std::move(state->snapshot);
  return std::nullopt;
}

asio::awaitable<void> run_enrollment(std::string server_url, std::string token, agent::Args args,
                                     agent::AgentReporter reporter, asio::any_io_executor blocking) {
  auto enrollment = agent::enroll(std::move(server_url), std::move(token), std::move(args), reporter,
                                  std::move(blocking));
  // Success reaches the window as the Enrolled event the enrollment emits itself.
  auto enrolled = co_await std::move(enrollment);
  if (!enrolled) agent::emit(reporter, ev::Error{enrolled.error().render()});
}

asio::awaitable<void> run_preview(std::string server_url, std::string token, agent::Args args, EventSender events,
                                  asio::any_io_executor blocking) {
  auto preview = agent::preview_enrollment(server_url, token, std::move(args), std::move(blocking));
  auto preflight = co_await std::move(preview);
  if (!preflight) {
    (void)events->send(ev::Error{preflight.error().render()});
    co_return;
  }
  (void)events->send(ev::EnrollmentPreviewReady{std::move(server_url), std::move(token), std::move(*preflight)});
}

Status as_status(const Result<service::ServiceControlResponse>& answer) {
  if (!answer) return answer.error();
  return {};
}

EventSender make_channel(const AppEnvironment& environment) {
  if (environment.events) return environment.events;
  return std::make_shared<agent::AppEventChannel>(agent::AppEventChannel::kDefaultCapacity, environment.wake_window);
}

// The start-up facts the service gives: its state, its runtime's snapshot and the token decision.
struct ServiceFacts {
  ManagedServiceState service_state = ManagedServiceState::NotInstalled;
  std::optional<service::ServiceRuntimeSnapshot> snapshot;
  std::optional<std::string> resolved_token;
};

ServiceFacts gather_service_facts(const service::ServiceLifecycle& lifecycle, const agent::Args& args,
                                  const agent::ServiceRunningProbe& service_running) {
  ServiceFacts facts;
  const std::optional<ManagedServiceState> observed = service::observe_managed_service_state(lifecycle);
  facts.service_state = observed.value_or(ManagedServiceState::Unknown);
  // A runtime that did not answer the state query will not answer this one either.
  if (observed) facts.snapshot = query_runtime_snapshot();
  facts.resolved_token = agent::resolve_enrollment_token(args, service_running);
  return facts;
}

}  // namespace

HostAgentApp::HostAgentApp(agent::Args args, std::shared_ptr<AsyncRuntime> runtime, AppEnvironment environment)
    : args_(std::move(args)),
      runtime_(std::move(runtime)),
      environment_(std::move(environment)),
      events_(make_channel(environment_)),
      service_calls_(background_, runtime_->blocking_pool().get_executor(), environment_.wake_window) {
  // First, so that a second launch finds this instance while the slow work below still runs.
  listener_ = std::move(environment_.bound_listener);
  if (!listener_) listener_ = LocalCommandListener::start(runtime_->executor(), events_, environment_.listener);

  StartupFacts local;
  local.config = agent::load_config(args_);
  local.dark_mode = read_ui_prefs(args_).value_or(UiPrefs{}).dark_mode;
  local.history = read_session_history(args_);
  if (!local.config) local.resolved_server_url = agent::resolve_server_url(args_);
  state_.service_call_pending = true;
  service_calls_.start([this, lifecycle = environment_.lifecycle, args = args_, probe = environment_.service_running,
                        local = std::move(local)]() mutable -> ServiceCalls::Outcome {
    ServiceFacts service = gather_service_facts(lifecycle, args, probe);
    local.service_state = service.service_state;
    local.service_snapshot = std::move(service.snapshot);
    local.resolved_token = std::move(service.resolved_token);
    // Runs on the UI thread, inside this application's own update.
    return [this, facts = std::move(local)](AppState&, const AppTime&) mutable -> Effects {
      finish_startup(std::move(facts));
      return {};
    };
  });
}

void HostAgentApp::finish_startup(StartupFacts facts) {
  Startup started = initial_state(std::move(facts), now());
  state_ = std::move(started.state);
  started_ = true;
  auto tray = environment_.hooks.start_tray(events_);
  if (tray) {
    tray_shutdown_ = tray->shutdown;
    tray_registration_ = tray->registration;
  }
  on_tray_started(state_, tray ? Status{} : Status(tray.error()), now(), static_cast<bool>(tray_registration_));
  poll_tray_registration();
  run(std::move(started.effects));
}

void HostAgentApp::poll_tray_registration() {
  if (!tray_registration_) return;
  std::optional<Status> answer = tray_registration_();
  if (!answer) return;
  tray_registration_ = nullptr;
  on_tray_registration(state_, *answer, now());
}

HostAgentApp::~HostAgentApp() {
  // Enrollments and previews still running end here, before what they report to goes.
  background_.stop();
  events_->close();
  log_writer_->close();
  if (tray_shutdown_) tray_shutdown_->store(true);
}

std::optional<std::uint16_t> HostAgentApp::command_port() const {
  if (!listener_) return std::nullopt;
  return listener_->port();
}

AppTime HostAgentApp::now() const { return app_time_now(*environment_.clock); }

std::chrono::milliseconds HostAgentApp::update(AppWindow& window, bool close_requested) {
  take_service_answer(&window);
  if (!started_) {
    // Events wait in the channel until the state they apply to exists.
    if (close_requested) log::get(log::kApp)->info("Window close ignored while the host agent starts");
    return std::chrono::milliseconds(500);
  }
  poll_tray_registration();
  run(begin_frame(state_, close_requested, now()), &window);
  while (auto event = events_->try_receive()) run(apply_event(state_, *event, now()), &window);
  run(end_frame(state_, now()), &window);
  return repaint_interval(state_);
}

void HostAgentApp::run_requests() {
  std::vector<Request> requests;
  requests.swap(requests_);
  for (Request& request : requests) request(*this);
}

void HostAgentApp::on_exit() { run(app::on_exit(state_)); }

void HostAgentApp::begin_enrollment_with(const std::string& server_url, const std::string& token) {
  run(app::begin_enrollment_with(state_, server_url, token));
}
void HostAgentApp::toggle_pause() { run(app::toggle_pause(state_, now())); }
void HostAgentApp::request_reconnect() { run(app::request_reconnect(state_)); }
void HostAgentApp::start_service() { run(app::start_service(state_)); }
void HostAgentApp::stop_service() { run(app::stop_service(state_)); }
void HostAgentApp::restart_service() { run(app::restart_service(state_)); }
void HostAgentApp::refresh_service_state() { run(app::refresh_service_state(state_)); }
void HostAgentApp::sync_service_runtime_state() { run(app::sync_service_runtime_state(state_)); }
void HostAgentApp::unenroll() { run(app::unenroll(state_)); }
void HostAgentApp::uninstall() { run(app::uninstall(state_)); }
void HostAgentApp::approve_access_request() { run(app::approve_access_request(state_, now())); }
void HostAgentApp::dismiss_access_request() {
  app::dismiss_access_request(state_, now());
  mirror_new_logs();
}
void HostAgentApp::toggle_dark_mode() { run(app::toggle_dark_mode(state_)); }
void HostAgentApp::toggle_log_drawer() { app::toggle_log_drawer(state_); }
void HostAgentApp::clear_logs() { app::clear_logs(state_); }
void HostAgentApp::trigger_update_check() { run(app::trigger_update_check(state_, now())); }
void HostAgentApp::trigger_update_download(const std::string& url, const std::optional<std::string>& sha256,
                                           const std::string& format, const std::optional<std::string>& signature) {
  run(app::trigger_update_download(state_, url, sha256, format, signature));
}
void HostAgentApp::push_log(LogLevel level, std::string text) {
  app::push_log(state_, level, std::move(text), now());
  mirror_new_logs();
}

void HostAgentApp::run(Effects effects, AppWindow* window) {
  std::deque<Effect> pending(std::make_move_iterator(effects.begin()), std::make_move_iterator(effects.end()));
  while (!pending.empty()) {
    if (service_call_for(pending.front())) {
      // This call and what follows it wait behind the calls already in the lane.
      service_lane_.insert(service_lane_.end(), std::make_move_iterator(pending.begin()),
                           std::make_move_iterator(pending.end()));
      break;
    }
    Effect next = std::move(pending.front());
    pending.pop_front();
    Effects more = perform(next, window);
    pending.insert(pending.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  pump_service_lane(window);
  mirror_new_logs();
}

void HostAgentApp::pump_service_lane(AppWindow* window) {
  while (!service_calls_.running() && !service_lane_.empty()) {
    Effect next = std::move(service_lane_.front());
    service_lane_.pop_front();
    if (std::optional<ServiceCalls::Call> call = service_call_for(next)) {
      if (std::optional<std::string> label = service_call_label(next)) state_.service_action = std::move(label);
      service_calls_.start(std::move(*call));
      break;
    }
    Effects more = perform(next, window);
    service_lane_.insert(service_lane_.begin(), std::make_move_iterator(more.begin()),
                         std::make_move_iterator(more.end()));
  }
  state_.service_call_pending = service_calls_.running() || !service_lane_.empty();
  if (!state_.service_call_pending) {
    state_.service_action.reset();
  } else if (!state_.service_action) {
    // An action waiting behind another call (a poll) shows as running from the click on.
    for (const Effect& waiting : service_lane_) {
      if (std::optional<std::string> label = service_call_label(waiting)) {
        state_.service_action = std::move(label);
        break;
      }
    }
  }
  mirror_new_logs();
}

void HostAgentApp::take_service_answer(AppWindow* window) {
  std::optional<ServiceCalls::Outcome> answer = service_calls_.take_finished();
  if (!answer) return;
  Effects more = (*answer)(state_, now());
  service_lane_.insert(service_lane_.begin(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
  pump_service_lane(window);
}

std::optional<ServiceCalls::Call> HostAgentApp::service_call_for(const Effect& effect) const {
  using Outcome = ServiceCalls::Outcome;
  const service::ServiceLifecycle& lifecycle = environment_.lifecycle;
  if (const auto* start = std::get_if<effect::StartService>(&effect)) {
    return [lifecycle, purpose = start->purpose]() -> Outcome {
      Status started = service::start_managed_service(lifecycle);
      return [purpose, started](AppState& state, const AppTime& at) {
        return on_service_started(state, purpose, started, at);
      };
    };
  }
  if (const auto* stop = std::get_if<effect::StopService>(&effect)) {
    return [lifecycle, purpose = stop->purpose]() -> Outcome {
      Status stopped = service::stop_managed_service(lifecycle);
      return [purpose, stopped](AppState& state, const AppTime& at) {
        return on_service_stopped(state, purpose, stopped, at);
      };
    };
  }
  if (const auto* query = std::get_if<effect::QueryServiceState>(&effect)) {
    return [lifecycle, purpose = query->purpose]() -> Outcome {
      std::optional<ManagedServiceState> observed = service::observe_managed_service_state(lifecycle);
      return [purpose, observed](AppState& state, const AppTime& at) -> Effects {
        if (!observed) {
          on_service_state_unanswered(state, at);
          return {};
        }
        return on_service_state(state, purpose, *observed, at);
      };
    };
  }
  if (std::holds_alternative<effect::SyncRuntimeState>(effect)) {
    return []() -> Outcome {
      std::optional<service::ServiceRuntimeSnapshot> snapshot = query_runtime_snapshot();
      return [snapshot](AppState& state, const AppTime& at) { return on_runtime_snapshot(state, snapshot, at); };
    };
  }
  if (const auto* pause = std::get_if<effect::RequestPause>(&effect)) {
    return [paused = pause->paused]() -> Outcome {
      Result<service::ServiceRuntimeSnapshot> answer = service::request_service_pause(paused);
      return [answer](AppState& state, const AppTime& at) { return on_pause_answer(state, answer, at); };
    };
  }
  if (std::holds_alternative<effect::RequestReconnect>(effect)) {
    return []() -> Outcome {
      Status answer = as_status(service::send_service_control_command(service::RequestReconnectCommand{}));
      return [answer](AppState& state, const AppTime& at) -> Effects {
        on_reconnect_answer(state, answer, at);
        return {};
      };
    };
  }
  if (std::holds_alternative<effect::Uninstall>(effect)) {
    return [lifecycle, args = args_]() -> Outcome {
      Status uninstalled = agent::uninstall_host_agent(args, lifecycle);
      return [uninstalled](AppState& state, const AppTime& at) { return on_uninstalled(state, uninstalled, at); };
    };
  }
  return std::nullopt;
}

Effects HostAgentApp::perform(const Effect& effect, AppWindow* window) {
  return std::visit(
      Overloaded{
          [&](const effect::SaveHistory&) -> Effects {
            (void)save_history(args_, state_.history);
            return {};
          },
          [&](const effect::SavePreferences&) -> Effects {
            (void)write_ui_prefs(args_, state_.dark_mode);
            return {};
          },
          [&](const effect::Enroll& request) -> Effects {
            spawn_enrollment(request);
            return {};
          },
          [&](const effect::PreviewEnrollment& request) -> Effects {
            spawn_preview(request);
            return {};
          },
          [&](const effect::CheckForUpdates& check) -> Effects {
            environment_.hooks.check_for_updates(check.server_url, events_);
            return {};
          },
          [&](const effect::DownloadUpdate& download) -> Effects {
            environment_.hooks.download_update(download, events_);
            return {};
          },
          [&](const effect::ReloadConfig&) -> Effects {
            on_config_reloaded(state_, agent::load_config(args_));
            return {};
          },
          [&](const effect::DeleteConfig&) -> Effects {
            on_config_deleted(state_, agent::delete_config(args_), now());
            return {};
          },
          [&](const effect::ClearStagedEnrollment&) -> Effects {
            agent::clear_launch_enrollment_file(args_);
            return {};
          },
          [&](const effect::PushLog& line) -> Effects {
            app::push_log(state_, line.level, line.text, now());
            return {};
          },
          [&](const effect::ApplyStyle&) -> Effects {
            if (window != nullptr) window->apply_style(state_);
            return {};
          },
          [&](const effect::CloseWindow&) -> Effects {
            if (window != nullptr) window->close();
            return {};
          },
          [&](const effect::HideWindow&) -> Effects {
            if (window != nullptr) window->hide();
            return {};
          },
          [&](const effect::FocusWindow&) -> Effects {
            if (window != nullptr) window->show_and_focus();
            return {};
          },
          [&](const effect::StopTray&) -> Effects {
            if (tray_shutdown_) tray_shutdown_->store(true);
            tray_shutdown_.reset();
            return {};
          },
          // Service calls go to the lane (service_call_for) and never reach this point.
          [&](const auto&) -> Effects { return {}; },
      },
      effect);
}

void HostAgentApp::spawn_enrollment(const effect::Enroll& request) {
  agent::AgentReporter reporter;
  reporter.app_events = events_;
  reporter.writer = log_writer_;
  auto task = run_enrollment(request.server_url, request.token, args_, std::move(reporter),
                             runtime_->blocking_pool().get_executor());
  background_.spawn(std::move(task));
}

void HostAgentApp::spawn_preview(const effect::PreviewEnrollment& request) {
  auto task = run_preview(request.server_url, request.token, args_, events_, runtime_->blocking_pool().get_executor());
  background_.spawn(std::move(task));
}

void HostAgentApp::mirror_new_logs() {
  const std::uint64_t fresh = state_.logs_pushed - mirrored_logs_;
  mirrored_logs_ = state_.logs_pushed;
  const std::size_t count = fresh < state_.logs.size() ? static_cast<std::size_t>(fresh) : state_.logs.size();
  auto logger = log::get(log::kApp);
  for (std::size_t i = state_.logs.size() - count; i < state_.logs.size(); ++i) {
    const LogEntry& entry = state_.logs[i];
    if (entry.error()) {
      logger->error("{}", entry.message);
    } else {
      logger->info("{}", entry.message);
    }
  }
}

}  // namespace zarn::app
