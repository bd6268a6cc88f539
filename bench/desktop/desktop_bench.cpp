// CPU of the desktop window (the agent without a mode flag) on Xvfb, as a share of one core,
// in three states: idle at its 500 ms repaint, during a live session at 80 ms, and hidden to the
// tray (no painting). Printed with the ratio to each target (ratio ≤ 1 meets it), and the
// window's resident memory with where it goes, by mapping.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/desktop/desktop_app.hpp"
#include "support/control_plane.hpp"
#include "support/technician_driver.hpp"

namespace {

using namespace std::chrono_literals;
using zarn::desktop::test::DesktopApp;
using zarn::desktop::test::PrivateSessionBus;
using zarn::desktop::test::Probe;
using zarn::test::TechnicianDriver;

// utime + stime of a process in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Share of one core over `seconds` of wall time.
double measure(pid_t pid, int seconds) {
  const double before = cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the measuring window itself
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (cpu_seconds(pid) - before) / wall;
}

// Resident kB by mapping name ("[anon]" for unnamed mappings), from /proc/<pid>/smaps.
std::map<std::string, long> resident_by_mapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> resident;
  std::string line, name = "[anon]";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.rfind("Rss:", 0) == 0) {
      resident[name] += std::stol(line.substr(4));
    } else if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
               line.find(':') != std::string::npos && line.find(' ') < line.find(':')) {
      // A mapping header: "start-end perms offset dev inode [name]".
      std::istringstream fields(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anon]";
      else if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    }
  }
  return resident;
}

void report_memory(pid_t pid, const char* state) {
  auto by_mapping = resident_by_mapping(pid);
  long total = 0;
  std::vector<std::pair<long, std::string>> largest;
  for (const auto& [name, kib] : by_mapping) {
    total += kib;
    largest.emplace_back(kib, name);
  }
  std::sort(largest.rbegin(), largest.rend());
  std::printf("%-34s %6.1f MB resident        target 100 MB   ratio %.2f\n", state, total / 1024.0,
              total / 1024.0 / 100.0);
  std::printf("  largest:");
  for (std::size_t i = 0; i < std::min<std::size_t>(6, largest.size()); ++i) {
    std::printf(" %s %.1f MB%s", largest[i].second.c_str(), largest[i].first / 1024.0, i < 5 ? "," : "");
  }
  std::printf("\n");
}

void report(const char* state, double share, double target) {
  if (target > 0) {
    std::printf("%-34s %6.2f %% of one core   target %.1f %%   ratio %.2f\n", state, share * 100, target * 100,
                share / target);
  } else {
    std::printf("%-34s %6.2f %% of one core\n", state, share * 100);
  }
}

bool fail(const std::string& why, DesktopApp& app) {
  std::fprintf(stderr, "bench_desktop: %s\n%s\n", why.c_str(), app.log().c_str());
  return false;
}

bool run(int seconds) {
  zarn::test::DevControlPlane plane;
  const auto token = plane.create_token("Bench");
  DesktopApp app;
  PrivateSessionBus bus(app.home());
  app.env()["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  app.launch();
  if (!app.wait_fact("view", "enrollment")) return fail("the window did not come up", app);
  app.click("enroll_server_url");
  app.key("ctrl+a");
  app.type(plane.base_url());
  app.click("enroll_token");
  app.type(token.token);
  app.click("enroll_button");
  app.park_pointer();
  auto ready = app.wait_frame([](const Probe& p) { return p.fact("view") == "ready" && p.fact("connection") == "Online"; },
                              90s);
  if (!ready) return fail("enrollment did not reach the ready view", app);
  const pid_t pid = app.process().pid();
  report("idle window (500 ms repaint)", measure(pid, seconds), 0.01);
  report_memory(pid, "idle window memory");

  const auto device = plane.wait_for_connected_device(10s);
  if (!device) return fail("no connected device", app);
  {
    // A real technician page keeps the session live for the whole window; the runtime process
    // streams, the window only shows it.
    TechnicianDriver technician("console", plane.base_url() + "/#token=" + plane.admin_token() + "&device=" + *device +
                                               "&autostart=1");
    if (!app.wait_fact("view", "session", 30s)) return fail("no live session", app);
    const double live = measure(pid, seconds);
    const bool still_live = app.probe().fact("view") == "session";
    report(still_live ? "live session (80 ms repaint)" : "live session (ended early!)", live, 0.04);
    technician.eval("live.end(); return true;");
  }
  if (!app.wait_fact("view", "ready", 30s)) return fail("the session did not end", app);

  app.request_close();
  if (!zarn::service::test::wait_until([&] { return app.map_state() == "IsUnMapped"; }, 10s)) {
    return fail("the window did not hide", app);
  }
  std::this_thread::sleep_for(2s);  // the frames that hide it are not the hidden state
  report("hidden to the tray", measure(pid, seconds), 0.003);
  report_memory(pid, "hidden window memory");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  return run(seconds) ? 0 : 1;
}
