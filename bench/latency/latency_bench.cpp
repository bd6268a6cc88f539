// Live-session latency on this machine: the real agent (this build) on a two-display Xvfb
// desktop, the development control plane, and headless Chromium running the technician console.
// A painter keeps the wall-clock time on display 0; the page decodes it from every video frame
// it is about to show and subtracts it from its own clock (same machine, same clock).
//
//   bench_latency [seconds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clock_painter.hpp"
#include "support/control_plane.hpp"
#include "support/process.hpp"
#include "support/technician_driver.hpp"
#include "support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarn::Json;
using zarn::bench::ClockPainter;
using zarn::test::ChildProcess;
using zarn::test::DevControlPlane;
using zarn::test::TechnicianDriver;
using zarn::test::XvfbServer;

// Three sessions are opened one after another to compare the first session's offer-to-first-frame
// time with later ones.
constexpr int kSessions = 3;
constexpr double kTargetMedianMs = 60;
constexpr double kTargetP95Ms = 120;
// One frame interval at 30 fps is 33.3 ms; the median is also reported in these units.
constexpr double kFrameIntervalMs = 1000.0 / 30;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rereads the whole log every 50 ms until the text appears or the timeout passes.
bool wait_for_text(const fs::path& log, const std::string& text, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// User plus system CPU time of a process, in seconds.
double process_cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // Parsing starts after the last ')' because the process name may contain spaces or parentheses.
  // The +2 skips ") ".
  auto close = stat.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("cannot read the agent's CPU time");
  std::vector<std::string> fields;
  std::string field;
  for (char c : stat.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // Fields after the name start at "state" (3); utime and stime are 14 and 15.
  double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Share of one core the agent used over `window` of wall time.
double agent_cpu_share(pid_t pid, std::chrono::seconds window) {
  const double before = process_cpu_seconds(pid);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);  // the measuring window itself
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A result of 0.5 s CPU over 2 s of wall time gives 0.25 of a core. Several busy threads can
  // push it above 1.
  return (process_cpu_seconds(pid) - before) / wall;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  // Rounds to the nearest rank. With 20 samples and p=0.95, 0.95*19 + 0.5 = 18.55 becomes index
  // 18, the 19th smallest. The caller guarantees at least 10 samples.
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values.at(std::min(index, values.size() - 1));
}

// Page side: decode the painted clock from every frame display 0 is about to show.
std::string start_reader_script() {
  // The painter's geometry is spliced into the page: W = 768, B = 32, BITS = 24. Each bit is read
  // at its block centre, and a frame is rejected when a top block and its inverted partner agree.
  // The decoded value is subtracted from Date.now() modulo MOD, with MOD added back when the
  // result is negative. Results of 10 s or more are rejected.
  return "const W = " + std::to_string(ClockPainter::kBits * ClockPainter::kBlock) +
         ", B = " + std::to_string(ClockPainter::kBlock) + ", BITS = " + std::to_string(ClockPainter::kBits) +
         ", MOD = " + std::to_string(ClockPainter::kModulo) + ";" + R"(
    const video = live.videos.get(0);
    const canvas = document.createElement('canvas'); canvas.width = W; canvas.height = 2 * B;
    const g = canvas.getContext('2d', {willReadFrequently: true});
    window.latency = {samples: [], rejected: 0, stop: false};
    const luma = (d, x, y) => { const o = (y * W + x) * 4; return (d[o] + d[o + 1] + d[o + 2]) / 3; };
    const onFrame = () => {
      const shownAt = Date.now();
      g.drawImage(video, 0, 0, W, 2 * B, 0, 0, W, 2 * B);
      const d = g.getImageData(0, 0, W, 2 * B).data;
      let value = 0, valid = true;
      for (let i = 0; i < BITS; i++) {
        const x = i * B + B / 2;
        const bit = luma(d, x, B / 2) > 128 ? 1 : 0;
        if ((luma(d, x, B + B / 2) > 128 ? 1 : 0) === bit) valid = false;
        value = value * 2 + bit;
      }
      if (valid) {
        let ms = (shownAt % MOD) - value;
        if (ms < 0) ms += MOD;
        if (ms < 10000) window.latency.samples.push(ms); else window.latency.rejected++;
      } else {
        window.latency.rejected++;
      }
      if (!window.latency.stop) video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
    return true;)";
}

int run(int seconds) {
  // mkdtemp fills in the XXXXXX in place. The directory serves as the agent's home and holds the
  // log.
  char pattern[] = "/tmp/zarn-latency-XXXXXX";
  fs::path home = mkdtemp(pattern);
  // An empty Xauthority file exists before the agent is pointed at it.
  std::ofstream(home / "Xauthority").close();

  XvfbServer::Options layout;
  layout.width = 3200;
  layout.height = 1080;
  // The monitors sit side by side: 1920x1080 at the origin and 1280x720 from x=1920, filling the
  // 3200-pixel-wide screen.
  layout.monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  XvfbServer xvfb(layout);
  // The painter is held in an optional so it can be destroyed before the static-desktop
  // measurement.
  std::optional<ClockPainter> painter(std::in_place, xvfb.display());
  // Something else alive on the background display.
  ChildProcess clock = ChildProcess::start({"xclock", "-update", "1", "-geometry", "300x300+2200+100"},
                                           {{"DISPLAY", xvfb.display()}});

  DevControlPlane control_plane;
  // Replaces the control plane's ICE server list with a single STUN entry.
  control_plane.admin("PUT", "/admin/ice-servers",
                      Json{{"body", Json{{"iceServers", Json::array({Json{{"urls", "stun:127.0.0.1:9"}}})}}}});
  auto token = control_plane.create_token("Latency Bench");
  fs::path agent_log = home / "agent.log";
  // One log descriptor becomes the agent's stdout and stderr. The parent closes its copy after the
  // start.
  int log_fd = ::open(agent_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ChildProcess agent = ChildProcess::start(
      {std::string(ZARN_BINARY_DIR) + "/src/ZarnHostAgent-Linux", "--console", "--non-interactive", "--server-url",
       control_plane.base_url(), "--enrollment-token", token.token},
      {{"ZARN_AGENT_HOME", home.string()},
       {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
       {"DISPLAY", xvfb.display()},
       {"XAUTHORITY", (home / "Xauthority").string()},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"SPDLOG_LEVEL", "info"}},
      log_fd, log_fd);
  ::close(log_fd);
  // An empty id means no device connected within 30 s; the run then fails with the agent log
  // attached.
  std::string device_id = control_plane.wait_for_connected_device(30s).value_or("");
  if (device_id.empty()) throw std::runtime_error("the agent never connected:\n" + read_file(agent_log));

  // Offer to first frame, for a first session and the ones after it.
  std::string url = control_plane.base_url() + "/#token=" + control_plane.admin_token() + "&device=" + device_id +
                    "&autostart=1";
  std::vector<double> first_frame_ms;
  std::unique_ptr<TechnicianDriver> technician;
  // Each session gets a new page. The previous page is closed, and the agent's log must confirm
  // the session ended before the next one starts, so sessions never overlap.
  for (int session = 0; session < kSessions; ++session) {
    technician = std::make_unique<TechnicianDriver>("console", url);
    // The script returns null until both timestamps exist. The result is the milliseconds from
    // offer to first frame.
    Json timing = technician->eval_until(
        "if (!live) return null; const t = live.state.timing;"
        "return t.firstFrameAt !== null && t.offerAt !== null ? t.firstFrameAt - t.offerAt : null;",
        60s);
    if (timing.is_null()) throw std::runtime_error("no video reached the page:\n" + read_file(agent_log));
    first_frame_ms.push_back(timing.get<double>());
    // The last session is kept open for the latency and CPU measurements below.
    if (session + 1 == kSessions) break;
    std::string id = technician->eval("return window.zarnConsole.sessionId;").get<std::string>();
    technician->close_page();
    technician.reset();
    if (!wait_for_text(agent_log, "Unattended session " + id + " ended", 20s)) {
      throw std::runtime_error("session " + id + " did not end");
    }
  }

  // Capture to display, with display 0 active and display 1 in the background.
  std::this_thread::sleep_for(2s);
  // The reader collects samples during the same window in which the agent's CPU is measured.
  technician->eval(start_reader_script());
  const double active_cpu = agent_cpu_share(agent.pid(), std::chrono::seconds(seconds));
  // Setting stop ends the frame-callback chain at the next frame.
  Json result = technician->eval("window.latency.stop = true; return window.latency;");
  std::vector<double> samples = result["samples"].get<std::vector<double>>();
  if (samples.size() < 10) throw std::runtime_error("too few decodable frames: " + std::to_string(samples.size()));

  double median = percentile(samples, 0.5);
  double p95 = percentile(samples, 0.95);
  std::printf("capture-to-display latency, 1920x1080 active display (+1280x720 in the background), %zu frames in %d s"
              " (%d rejected)\n",
              samples.size(), seconds, result["rejected"].get<int>());
  std::printf("  median %6.1f ms  %.2fx the %.0f ms target  %.2f frame intervals\n", median, median / kTargetMedianMs,
              kTargetMedianMs, median / kFrameIntervalMs);
  std::printf("  p95    %6.1f ms  %.2fx the %.0f ms target\n", p95, p95 / kTargetP95Ms, kTargetP95Ms);
  std::printf("  min %.0f ms, max %.0f ms\n", percentile(samples, 0), percentile(samples, 1));
  std::printf("offer to first frame:");
  for (std::size_t i = 0; i < first_frame_ms.size(); ++i) {
    std::printf(" session %zu %.0f ms%s", i + 1, first_frame_ms[i], i + 1 < first_frame_ms.size() ? "," : "\n");
  }
  // A ratio below 1 means the last session reached its first frame sooner than the first session.
  std::printf("  later sessions / first: %.2fx\n", first_frame_ms.back() / first_frame_ms.front());
  std::printf("agent CPU: %.1f %% of one core (one active, one background display; %ld cores here)\n",
              100.0 * active_cpu, sysconf(_SC_NPROCESSORS_ONLN));

  // Informational, no target: both displays streamed at the active rate, then nothing changing.
  const auto info_window = std::chrono::seconds(std::max(seconds / 2, 5));
  // The log line confirms the agent acted on the switch before anything is measured.
  technician->eval("live.setActiveDisplay('all'); return true;");
  if (!wait_for_text(agent_log, "Technician switched to All Displays", 10s)) {
    throw std::runtime_error("the agent never switched to All Displays");
  }
  // The pause keeps the switch itself out of the measuring window.
  std::this_thread::sleep_for(2s);
  std::printf("agent CPU, All Displays (both active, clock painting): %.1f %% of one core\n",
              100.0 * agent_cpu_share(agent.pid(), info_window));
  technician->eval("live.setActiveDisplay(0); return true;");
  // Destroying the painter and stopping xclock leave nothing changing on either display.
  painter.reset();
  clock.stop(SIGTERM, 2000ms);
  std::this_thread::sleep_for(2s);
  std::printf("agent CPU, static desktop (display 0 active, nothing painting): %.1f %% of one core\n",
              100.0 * agent_cpu_share(agent.pid(), info_window));

  // The page is closed before the temporary home is removed.
  technician.reset();
  // Setting BENCH_KEEP_LOGS keeps the directory and prints the log path instead.
  if (std::getenv("BENCH_KEEP_LOGS") == nullptr) fs::remove_all(home);
  else std::printf("agent log: %s\n", agent_log.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for non-numeric text; the max below raises any value under 3 to 3 seconds.
  int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  try {
    return run(std::max(seconds, 3));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "latency benchmark failed: %s\n", failure.what());
    return 1;
  }
}
