// Session start on this machine: how long a technician waits between sending the offer and the
// answer, and between the offer and the first decoded frame. The real agent (this build), freshly
// started, on a two-display Xvfb desktop (1920x1080 and 1280x720), the development control plane,
// and headless Chromium running the technician console (warmed up on another agent first); five
// sessions one after the other, the first being the first of the agent's life.
//
//   bench_session-start [sessions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/console_agent.hpp"
#include "support/control_plane.hpp"
#include "support/process.hpp"
#include "support/technician_driver.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarn::Json;
using zarn::test::ChildProcess;
using zarn::test::ConsoleAgent;
using zarn::test::DevControlPlane;
using zarn::test::TechnicianDriver;
using zarn::test::XvfbServer;

constexpr double kTargetAnswerMs = 60;         // every session, the first included
constexpr double kTargetFirstFrameMs = 300;     // median
constexpr double kTargetFirstSessionFrameMs = 400;

struct TimelineEntry {
  std::string stage;
  long ms = 0;
};

struct SessionFigures {
  double answer_at_agent = 0;  // offer received to answer sent, in the agent
  double answer_at_page = 0;   // offer sent to answer received, in the page
  double first_frame = 0;      // offer sent to first decoded frame, in the page
  std::vector<TimelineEntry> timeline;
};

// The agent's "Session timeline: {stage} +{ms} ms after the offer" lines in `log`, in time order.
std::vector<TimelineEntry> parse_timeline(const std::string& log) {
  static const std::regex line("Session timeline: (.+) \\+([0-9]+) ms after the offer");
  std::vector<TimelineEntry> entries;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    entries.push_back({(*it)[1].str(), std::stol((*it)[2].str())});
  }
  // In time order; stages logged in the same millisecond keep their log order.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(entries[a].ms, a) < std::pair(entries[b].ms, b);
  });
  std::vector<TimelineEntry> sorted;
  for (std::size_t i : order) sorted.push_back(entries[i]);
  entries = std::move(sorted);
  return entries;
}

double stage_ms(const std::vector<TimelineEntry>& timeline, const std::string& stage) {
  for (const auto& entry : timeline) {
    if (entry.stage == stage) return static_cast<double>(entry.ms);
  }
  throw std::runtime_error("the agent logged no \"" + stage + "\" stage");
}

// The stage that took the longest after the one before it.
std::string slowest_stage(const std::vector<TimelineEntry>& timeline) {
  std::string name = "-";
  long longest = -1;
  for (std::size_t i = 1; i < timeline.size(); ++i) {
    long took = timeline[i].ms - timeline[i - 1].ms;
    if (took > longest) {
      longest = took;
      name = timeline[i].stage + " (" + std::to_string(took) + " ms after " + timeline[i - 1].stage + ")";
    }
  }
  return name;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

void print_figure(const char* name, const std::vector<SessionFigures>& sessions, double SessionFigures::*field,
                  double target) {
  std::vector<double> values;
  for (const auto& session : sessions) values.push_back(session.*field);
  double mid = median(values);
  std::printf("%-34s median %5.0f ms %.2fx  max %5.0f ms %.2fx  (target %.0f ms)  first/median %.2fx\n", name, mid,
              mid / target, maximum(values), maximum(values) / target, target, values.front() / mid);
}

// One agent of the bench, in its own home, enrolled and connected.
struct BenchAgent {
  fs::path home;
  std::unique_ptr<ConsoleAgent> agent;
  std::string device_id;
};

BenchAgent start_agent(DevControlPlane& control_plane, const XvfbServer& xvfb, const std::string& name) {
  char pattern[] = "/tmp/zarn-session-start-XXXXXX";
  BenchAgent started{mkdtemp(pattern), nullptr, ""};
  std::ofstream(started.home / "Xauthority").close();
  auto token = control_plane.create_token(name);
  const auto after = control_plane.last_event_seq();
  started.agent = std::make_unique<ConsoleAgent>(ConsoleAgent::Options{
      .home = started.home.string(),
      .server_url = control_plane.base_url(),
      .enrollment_token = token.token,
      .display = xvfb.display(),
      .xauthority = (started.home / "Xauthority").string(),
      .log_filter = "info,session_core::transport_webrtc=debug"});
  auto connected = control_plane.wait_for_event({{"kind", "agent-connected"}}, after, 30s);
  if (!connected) throw std::runtime_error("the agent never connected:\n" + started.agent->output());
  started.device_id = connected->at("deviceId").get<std::string>();
  return started;
}

// The enrolled agent of `bench_agent` stopped and started again on its own configuration: a
// machine just restarted or updated. Returns once it is connected and 2 s have passed since the
// start, so the first offer reaches an agent 2 s old.
void restart_agent(DevControlPlane& control_plane, const XvfbServer& xvfb, BenchAgent& bench_agent) {
  bench_agent.agent.reset();
  const auto after = control_plane.last_event_seq();
  const auto started = std::chrono::steady_clock::now();
  bench_agent.agent = std::make_unique<ConsoleAgent>(ConsoleAgent::Options{
      .home = bench_agent.home.string(),
      .server_url = control_plane.base_url(),
      .enrollment_token = {},
      .display = xvfb.display(),
      .xauthority = (bench_agent.home / "Xauthority").string(),
      .log_filter = "info,session_core::transport_webrtc=debug"});
  if (!control_plane.wait_for_event({{"kind", "agent-connected"}}, after, 30s)) {
    throw std::runtime_error("the restarted agent never connected:\n" + bench_agent.agent->output());
  }
  std::this_thread::sleep_until(started + 2s);
}

// One session from the console page to its first decoded frame, ended by closing the page.
SessionFigures run_session(const DevControlPlane& control_plane, BenchAgent& bench_agent,
                           std::unique_ptr<TechnicianDriver>& technician) {
  const std::string url = control_plane.base_url() + "/#token=" + control_plane.admin_token() +
                          "&device=" + bench_agent.device_id + "&autostart=1";
  ConsoleAgent& agent = *bench_agent.agent;
  std::size_t log_start = agent.output().size();
  if (!technician) technician = std::make_unique<TechnicianDriver>("console", url);
  else technician->open_page(url);
  Json timing = technician->eval_until(
      "if (!live) return null; const t = live.state.timing;"
      "return t.firstFrameAt !== null && t.answerAt !== null ? t : null;",
      60s);
  if (timing.is_null()) throw std::runtime_error("no video reached the page:\n" + agent.output());
  std::string id = technician->eval("return window.zarnConsole.sessionId;").get<std::string>();
  technician->close_page();
  if (!agent.wait_for_output("Unattended session " + id + " ended", 20s)) {
    throw std::runtime_error("session " + id + " did not end:\n" + agent.output());
  }
  SessionFigures figures;
  figures.timeline = parse_timeline(agent.output().substr(log_start));
  figures.answer_at_agent = stage_ms(figures.timeline, "answer sent");
  figures.answer_at_page = timing["answerAt"].get<double>() - timing["offerAt"].get<double>();
  figures.first_frame = timing["firstFrameAt"].get<double>() - timing["offerAt"].get<double>();
  return figures;
}

int run(int session_count, bool right_after_start) {
  XvfbServer::Options layout;
  layout.width = 3200;
  layout.height = 1080;
  layout.monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  XvfbServer xvfb(layout);
  // Something alive on both displays, so neither picture is a flat colour.
  ChildProcess clock_0 = ChildProcess::start({"xclock", "-update", "1", "-geometry", "300x300+200+100"},
                                             {{"DISPLAY", xvfb.display()}});
  ChildProcess clock_1 = ChildProcess::start({"xclock", "-update", "1", "-geometry", "300x300+2200+100"},
                                             {{"DISPLAY", xvfb.display()}});

  DevControlPlane control_plane;
  control_plane.admin("PUT", "/admin/ice-servers",
                      Json{{"body", Json{{"iceServers", Json::array({Json{{"urls", "stun:127.0.0.1:9"}}})}}}});

  // A technician's browser has shown video before: one session with another agent takes the
  // browser's own first-time costs (its decoder, its first peer connection) out of the figures.
  std::unique_ptr<TechnicianDriver> technician;
  {
    BenchAgent warm_up = start_agent(control_plane, xvfb, "Browser Warm-up");
    (void)run_session(control_plane, warm_up, technician);
    warm_up.agent.reset();
    fs::remove_all(warm_up.home);
  }

  BenchAgent fresh = start_agent(control_plane, xvfb, "Session Start Bench");
  if (right_after_start) restart_agent(control_plane, xvfb, fresh);
  std::vector<SessionFigures> sessions;
  for (int index = 0; index < session_count; ++index) sessions.push_back(run_session(control_plane, fresh, technician));

  std::printf("session start, %d sessions of a fresh agent%s (1920x1080 + 1280x720 displays, %ld cores here)\n",
              session_count, right_after_start ? ", the first offer 2 s after its start" : "",
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-9s %14s %14s %18s  slowest stage\n", "session", "answer agent", "answer page", "first frame page");
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto& s = sessions[i];
    std::printf("%-9zu %11.0f ms %11.0f ms %15.0f ms  %s\n", i + 1, s.answer_at_agent, s.answer_at_page,
                s.first_frame, slowest_stage(s.timeline).c_str());
  }
  print_figure("offer received -> answer sent", sessions, &SessionFigures::answer_at_agent, kTargetAnswerMs);
  print_figure("offer sent -> answer at the page", sessions, &SessionFigures::answer_at_page, kTargetAnswerMs);
  print_figure("offer sent -> first decoded frame", sessions, &SessionFigures::first_frame, kTargetFirstFrameMs);
  std::printf("first session: answer %.0f ms %.2fx (target %.0f ms), first decoded frame %.0f ms %.2fx (target %.0f ms)\n",
              sessions.front().answer_at_agent, sessions.front().answer_at_agent / kTargetAnswerMs, kTargetAnswerMs,
              sessions.front().first_frame, sessions.front().first_frame / kTargetFirstSessionFrameMs,
              kTargetFirstSessionFrameMs);
  for (std::size_t i : {std::size_t{0}, sessions.size() - 1}) {
    std::printf("timeline of session %zu (ms after the offer reached the agent):\n", i + 1);
    for (const auto& entry : sessions[i].timeline) std::printf("  %+6ld  %s\n", entry.ms, entry.stage.c_str());
  }

  technician.reset();
  fresh.agent.reset();
  if (std::getenv("BENCH_KEEP_LOGS") == nullptr) fs::remove_all(fresh.home);
  else std::printf("agent log: %s/agent.log\n", fresh.home.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = argc > 1 ? std::atoi(argv[1]) : 5;
  // "restart": the agent is enrolled, then started again 2 s before the first offer.
  const bool right_after_start = argc > 2 && std::string_view(argv[2]) == "restart";
  try {
    return run(std::max(sessions, 2), right_after_start);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "session-start benchmark failed: %s\n", failure.what());
    return 1;
  }
}
