// Twenty sessions in a row against one agent process of the optimized build: the development
// control plane, the agent on a two-display Xvfb desktop that only admits clients with its
// MIT-MAGIC-COOKIE-1, and one headless Chromium technician. Every session shows video, uses all
// three data channels, pointer and keys and the clipboard both ways, and the sessions end in
// turn by End, by closing the page and by dropping the peer connection. The agent runs once in
// console mode, and once as the service runtime with the desktop window attached and polling
// it. The agent (and the window) must stay up, and their memory and descriptors must not grow
// from session to session. ZARN_SOAK_SESSIONS sets another number of sessions (scripts/soak).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "integration/service/service_test_support.hpp"
#include "support/console_agent.hpp"
#include "support/control_plane.hpp"
#include "support/process.hpp"
#include "support/technician_driver.hpp"
#include "support/temp.hpp"
#include "support/xvfb.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::ConsoleAgent;
using test::DevControlPlane;
using test::TechnicianDriver;
using test::XvfbServer;

constexpr int kDefaultSessions = 20;

int session_count() {
  const char* from_env = std::getenv("ZARN_SOAK_SESSIONS");
  const int count = from_env != nullptr ? std::atoi(from_env) : 0;
  return count > 0 ? count : kDefaultSessions;
}

enum class Ending { kEndButton, kClosePage, kDropPeer };

Ending ending_of(int session) { return static_cast<Ending>(session % 3); }

const char* name_of(Ending ending) {
  switch (ending) {
    case Ending::kEndButton: return "end-button";
    case Ending::kClosePage: return "close-page";
    case Ending::kDropPeer: return "drop-peer";
  }
  return "?";
}

// What the agent holds: resident memory and open descriptors, from /proc.
struct Footprint {
  long rss_kb = -1;
  long fds = -1;
  std::multiset<std::string> fd_targets;  // what each descriptor points at, for failure reports
};

Footprint footprint_of(pid_t pid) {
  Footprint out;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) out.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  std::error_code error;
  for (fs::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    auto target = fs::read_symlink(it->path(), unreadable);
    out.fd_targets.insert(unreadable ? "?" : target.string());
  }
  if (!error) out.fds = static_cast<long>(out.fd_targets.size());
  return out;
}

// Descriptor targets `after` holds beyond `before`, one per line.
std::string added_descriptors(const Footprint& before, const Footprint& after) {
  std::multiset<std::string> added;
  std::set_difference(after.fd_targets.begin(), after.fd_targets.end(), before.fd_targets.begin(),
                      before.fd_targets.end(), std::inserter(added, added.end()));
  std::string out;
  for (const auto& target : added) out += "  + " + target + "\n";
  return out;
}

using test::shell_quote;

std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen <= count; --at) {
    if (text[at - 1] == '\n') ++seen;
  }
  return text.substr(at);
}

// Page helpers: PNG pictures drawn on a canvas, and the agent's next reply on the clipboard.
const std::string kPageHelpers = R"(
  const png = async (w, h, colour) => {
    const c = document.createElement('canvas'); c.width = w; c.height = h;
    const g = c.getContext('2d'); g.fillStyle = colour; g.fillRect(0, 0, w, h);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    return new Uint8Array(await blob.arrayBuffer());
  };
  const b64 = (bytes) => { let s = ''; bytes.forEach((b) => { s += String.fromCharCode(b); }); return btoa(s); };
  const replyAfter = async (before) => {
    for (let i = 0; i < 200 && live.state.clipboardReplies.length === before; i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return live.state.clipboardReplies.length > before ? live.state.clipboardReplies[before].type : null;
  };)";

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("zarn-soak");
    XvfbServer::Options layout = test::two_display_layout();
    layout.auth_cookie = true;
    xvfb_ = std::make_unique<XvfbServer>(layout);
    // The cookie is really asked for, and nobody owns the clipboard yet.
    std::ofstream(home_->path() + "/no-cookie").close();
    auto refused =
        test::run_command({"xdpyinfo"}, {{"DISPLAY", xvfb_->display()}, {"XAUTHORITY", home_->path() + "/no-cookie"}});
    ASSERT_NE(refused.exit_status, 0) << "the X server let a client in without the cookie";
    ASSERT_NE(xvfb_->run({"timeout", "5", "xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).exit_status, 0)
        << "the X clipboard is not empty at the start";

    // An X client that records the keys and buttons it receives, under the pointer's path.
    xev_log_ = home_->path() + "/xev.log";
    xev_ = ChildProcess::start({"sh", "-c", "exec stdbuf -oL xev -geometry 600x400+0+0 > " + shell_quote(xev_log_)},
                               {{"DISPLAY", xvfb_->display()}, {"XAUTHORITY", xvfb_->xauthority()}});
    cp_ = std::make_unique<DevControlPlane>();
    // A STUN server nobody answers on: no lookups leave the machine.
    cp_->set_ice_servers(Json{{"iceServers", Json::array({Json{{"urls", "stun:127.0.0.1:9"}}})}});
  }

  // The agent in console mode, or as the service runtime on a control port of the test's own.
  void start_agent(bool service) {
    auto token = cp_->create_token("Acme Soak");
    ConsoleAgent::Options options{.home = home_->path(),
                                  .server_url = cp_->base_url(),
                                  .enrollment_token = token.token,
                                  .display = xvfb_->display(),
                                  .xauthority = xvfb_->xauthority(),
                                  .log_filter = {}};
    if (service) {
      control_port_ = std::to_string(service::test::free_port());
      options.service = true;
      options.env = {{"ZARN_SERVICE_CONTROL_PORT", control_port_}, {"ZARN_ENROLLMENT_TOKEN", std::nullopt}};
    }
    agent_ = std::make_unique<ConsoleAgent>(std::move(options));
    device_id_ = cp_->wait_for_connected_device(30s).value_or("");
    ASSERT_FALSE(device_id_.empty()) << "the agent never connected:\n" << agent_->output();
  }

  // The desktop window, as a user starts it, attached to the service runtime: it polls the
  // runtime on its frame ticks for as long as it runs. Moved onto the second display, away from
  // the X client the technician's input goes to.
  void start_desktop() {
    desktop_log_ = home_->path() + "/desktop.log";
    probe_path_ = home_->path() + "/probe.txt";
    const int log_fd = ::open(desktop_log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    desktop_ = ChildProcess::start({std::string(ZARN_BINARY_DIR) + "/src/ZarnHostAgent-Linux"},
                                   {{"DISPLAY", xvfb_->display()},
                                    {"XAUTHORITY", xvfb_->xauthority()},
                                    {"HOME", home_->path()},
                                    {"ZARN_AGENT_HOME", home_->path()},
                                    {"ZARN_AGENT_CONFIG_PATH", std::nullopt},
                                    {"ZARN_ENROLLMENT_TOKEN", std::nullopt},
                                    {"ZARN_SERVER_URL", cp_->base_url()},
                                    {"ZARN_SERVICE_CONTROL_PORT", control_port_},
                                    {"ZARN_LOCAL_COMMAND_PORT", std::to_string(service::test::free_port())},
                                    {"ZARN_UI_PROBE_FILE", probe_path_},
                                    {"XDG_CONFIG_HOME", std::nullopt},
                                    {"XDG_DATA_HOME", std::nullopt},
                                    {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                    {"NO_AT_BRIDGE", "1"}},
                                   log_fd, log_fd);
    ::close(log_fd);
    std::string window;
    ASSERT_TRUE(service::test::wait_until(
        [&] {
          auto found = xvfb_->run({"xdotool", "search", "--name", "^Zarn Support Host Agent"});
          window = found.output.substr(0, found.output.find('\n'));
          return found.exit_status == 0 && !window.empty();
        },
        30s))
        << "the desktop window never appeared:\n" << last_lines(service::test::read_text(desktop_log_), 40);
    xvfb_->run({"xdotool", "windowmove", window, "1100", "40"});
    // Attached: the window shows the service's connection.
    ASSERT_TRUE(service::test::wait_until([&] { return probe_fact("connection") == "Online"; }, 60s))
        << "the desktop window never showed the service online (connection: " << probe_fact("connection")
        << ")\n" << last_lines(service::test::read_text(desktop_log_), 40);
  }

  std::string probe_fact(const std::string& key) const {
    std::istringstream lines(service::test::read_text(probe_path_));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
  }

  void TearDown() override {
    technician_.reset();
    desktop_ = ChildProcess();
    agent_.reset();
    cp_.reset();
    xev_ = ChildProcess();
    xvfb_.reset();
    home_.reset();
  }

  std::string console_url() const {
    return cp_->base_url() + "/#token=" + cp_->admin_token() + "&device=" + device_id_ + "&delivery=push&autostart=1";
  }

  // What to read when a session goes wrong.
  std::string diagnostics() const {
    auto ended = agent_->ended();
    std::string text = "agent: " + (ended ? "ended, " + *ended : std::string("running")) + "\nagent log (tail):\n" +
                       last_lines(agent_->output(), 40) + "control plane <-> agent (tail):\n" +
                       cp_->recent_device_messages(device_id_);
    if (!desktop_log_.empty()) text += "\ndesktop log (tail):\n" + last_lines(service::test::read_text(desktop_log_), 20);
    return text;
  }

  std::uintmax_t xev_mark() const {
    std::error_code error;
    auto size = fs::file_size(xev_log_, error);
    return error ? 0 : size;
  }

  std::string xev_since(std::uintmax_t mark) const {
    std::ifstream in(xev_log_);
    in.seekg(static_cast<std::streamoff>(mark));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Starts session `n` (a fresh page when the last one was closed, else the open page's
  // console) and waits until both displays decode and the three channels are open.
  void open_session(int n, std::string& session_id) {
    if (!technician_) {
      technician_ = std::make_unique<TechnicianDriver>("console", console_url());
    } else if (!page_open_) {
      technician_->open_page(console_url());
    } else {
      technician_->eval("window.zarnConsole.startSession(" + Json(device_id_).dump() + ", 'push'); return true;");
    }
    page_open_ = true;
    Json id = technician_->eval_until(
        "const id = window.zarnConsole.sessionId; return id && id !== " + Json(session_id).dump() + " ? id : null;",
        20s);
    ASSERT_FALSE(id.is_null()) << "session " << n << " was not created\n" << diagnostics();
    session_id = id.get<std::string>();

    Json shown = technician_->eval_until(R"(
      if (window.zarnConsole.phase === 'ended') return {ended: window.zarnConsole.log.slice(-1)[0]};
      if (!live) return null;
      const s = await live.collectStats();
      const shown = new Set(s.tracks.filter((t) => t.display !== null && t.framesDecoded > 0 && t.frameWidth > 0)
                                    .map((t) => t.display));
      return shown.has(0) && shown.has(1) ? s.tracks.map((t) => [t.display, t.framesDecoded]) : null;)",
                                         40s);
    ASSERT_FALSE(shown.is_null() || shown.contains("ended"))
        << "session " << n << ": no video on both displays " << to_compact_json(shown) << "\n"
        << diagnostics();

    Json open = technician_->eval_until(
        "return ['input', 'pointer', 'clipboard'].every((c) => live.channels[c].readyState === 'open') &&"
        " live.state.displays.length === 2;",
        20s);
    ASSERT_FALSE(open.is_null()) << "session " << n << ": data channels or display.info missing\n" << diagnostics();
  }

  // Gives the keyboard focus to the recording X client, as a window manager would on a click:
  // there is none here, and the desktop window, shown on top, takes the focus when it maps.
  bool focus_recording_client() {
    auto found = xvfb_->run({"xdotool", "search", "--name", "^Event Tester$"}).output;
    const std::string xev_window = found.substr(0, found.find('\n'));
    if (xev_window.empty()) return false;
    return service::test::wait_until(
        [&] {
          xvfb_->run({"xdotool", "windowfocus", "--sync", xev_window});
          auto focused = xvfb_->run({"xdotool", "getwindowfocus"}).output;
          return focused.substr(0, focused.find('\n')) == xev_window;
        },
        10s);
  }

  // Pointer, click and a key, seen by the X client under the pointer.
  void send_input(int n) {
    const int x = 100 + 10 * n;
    const int y = 80 + 10 * n;
    technician_->eval("live.setActiveDisplay(0); return true;");
    technician_->move_to(x, y, 1024, 768);
    ASSERT_TRUE(xvfb_->wait_pointer(x, y, 10s)) << "session " << n << ": pointer at " << xvfb_->pointer().first << ","
                                                << xvfb_->pointer().second << " instead of " << x << "," << y;
    ASSERT_TRUE(focus_recording_client()) << "session " << n << ": the recording X client cannot get the focus";
    auto mark = xev_mark();
    const char letter = static_cast<char>('a' + n % 26);
    char keysym[32];
    std::snprintf(keysym, sizeof keysym, "(keysym 0x%x, %c)", static_cast<unsigned>(letter), letter);
    technician_->mouse("down");
    technician_->mouse("up");
    technician_->key(std::string(1, letter));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto seen = [&] {
      std::string events = xev_since(mark);
      return events.find("ButtonPress") != std::string::npos && events.find(keysym) != std::string::npos;
    };
    while (!seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(seen()) << "session " << n << ": click or " << keysym << " did not reach the X client; it saw:\n"
                        << last_lines(xev_since(mark), 20);
  }

  // Text and a PNG both ways; each session's differ from the last so every change is news.
  void exchange_clipboard(int n) {
    const std::string to_host = "soak " + std::to_string(n) + " from the technician";
    Json applied = technician_->eval(kPageHelpers + "const before = live.state.clipboardReplies.length;"
                                     "live.sendClipboardText(" + Json(to_host).dump() + ", false);"
                                     "return await replyAfter(before);");
    EXPECT_EQ(applied, "clipboard.applied") << "session " << n << ": text to the host";
    EXPECT_EQ(xvfb_->run({"timeout", "5", "xclip", "-o", "-selection", "clipboard"}).output, to_host);

    const std::string from_host = "soak " + std::to_string(n) + " from the host";
    xvfb_->run({"sh", "-c", "printf %s " + shell_quote(from_host) + " | xclip -selection clipboard -i >/dev/null 2>&1"});
    EXPECT_FALSE(
        technician_->eval_until("return live.state.hostClipboardText === " + Json(from_host).dump() + ";", 15s).is_null())
        << "session " << n << ": host text did not reach the technician";

    const int width_to_host = 64 + n;
    Json image_applied = technician_->eval(kPageHelpers + "const bytes = await png(" + std::to_string(width_to_host) +
                                           ", 48, '#c03020'); const before = live.state.clipboardReplies.length;"
                                           "await live.sendClipboardImage(bytes, false); return await replyAfter(before);");
    EXPECT_EQ(image_applied, "clipboard.applied") << "session " << n << ": image to the host";
    auto size = xvfb_->run({"sh", "-c", "timeout 5 xclip -o -selection clipboard -t image/png | file -"});
    EXPECT_NE(size.output.find(std::to_string(width_to_host) + " x 48"), std::string::npos) << size.output;

    const int width_from_host = 40 + n;
    Json host_png = technician_->eval(kPageHelpers + "return b64(await png(" + std::to_string(width_from_host) +
                                      ", 30, '#2050d0'));");
    const std::string png_file = home_->path() + "/host.png";
    xvfb_->run({"sh", "-c", "echo " + host_png.get<std::string>() + " | base64 -d > " + shell_quote(png_file) +
                                " && xclip -selection clipboard -t image/png -i " + shell_quote(png_file) +
                                " >/dev/null 2>&1"});
    Json received = technician_->eval_until(R"(
      for (const i of live.state.hostClipboardImages.filter((i) => i.complete)) {
        const bitmap = await createImageBitmap(new Blob([i.bytes], {type: 'image/png'}));
        if (bitmap.width === )" + std::to_string(width_from_host) + R"() return true;
      }
      return null;)",
                                            15s);
    EXPECT_FALSE(received.is_null()) << "session " << n << ": host image did not reach the technician";
  }

  // Ends the session the given way and waits until the agent is idle again: it sends
  // session.ended before its teardown, and polls for requests only while no session is active,
  // so its first poll after that message shows the teardown has finished.
  void end_session(int n, const std::string& session_id, Ending ending) {
    switch (ending) {
      case Ending::kEndButton:
        technician_->eval("document.getElementById('end-session').click(); return true;");
        break;
      case Ending::kClosePage:
        technician_->close_page();
        page_open_ = false;
        break;
      case Ending::kDropPeer:
        // The peer connection closes without a word on signaling.
        technician_->eval("live.stop(); return true;");
        break;
    }
    auto ended = cp_->wait_for_event({{"kind", "agent-message"}, {"sessionId", session_id}, {"type", "session.ended"}},
                                     0, 30s);
    ASSERT_TRUE(ended.has_value()) << "session " << n << " (" << name_of(ending) << "): the agent never ended it\n"
                                   << diagnostics();
    auto idle = cp_->wait_for_event({{"kind", "poll"}, {"deviceId", device_id_}}, ended->at("seq").get<std::uint64_t>(),
                                    20s);
    ASSERT_TRUE(idle.has_value()) << "session " << n << ": the agent did not become idle\n" << diagnostics();
    idle_seq_ = idle->at("seq").get<std::uint64_t>();
    // "session.ended" goes out first; the figures count once the agent has released the session.
    ASSERT_TRUE(agent_->wait_for_output("Unattended session " + session_id + " ended", 20s))
        << "session " << n << ": the agent never finished its teardown\n" << diagnostics();
    if (page_open_) {
      EXPECT_FALSE(technician_->eval_until("return window.zarnConsole.phase === 'ended';", 10s).is_null())
          << "session " << n << ": the console did not see the end";
    }
  }

  // An HTTP request in flight (the poll, a heartbeat) holds a socket and an eventfd for a moment;
  // a leak holds them at every look. The lower of two looks one poll apart counts. The same for
  // the window, whose runtime query holds a socket for a moment.
  struct Footprints {
    Footprint agent;
    Footprint desktop;
  };
  Footprints settled_footprints() {
    Footprints now{footprint_of(agent_->pid()), desktop_.pid() > 0 ? footprint_of(desktop_.pid()) : Footprint{}};
    auto next_poll = cp_->wait_for_event({{"kind", "poll"}, {"deviceId", device_id_}}, idle_seq_, 20s);
    if (!next_poll) return now;
    Footprints later{footprint_of(agent_->pid()), desktop_.pid() > 0 ? footprint_of(desktop_.pid()) : Footprint{}};
    return {later.agent.fds <= now.agent.fds ? later.agent : now.agent,
            later.desktop.fds <= now.desktop.fds ? later.desktop : now.desktop};
  }

  // Runs the sessions and checks the figures of the agent (and of the window, when there is one).
  void soak(const std::string& agent_name);

  // Session `n` from its start until the agent is idle again; false when the run cannot go on.
  bool run_session(int n, std::string& session_id) {
    try {
      open_session(n, session_id);
      if (HasFatalFailure()) return false;
      send_input(n);
      exchange_clipboard(n);
      end_session(n, session_id, ending_of(n - 1));
    } catch (const std::exception& error) {
      ADD_FAILURE() << "session " << n << ": " << error.what() << "\n" << diagnostics();
      return false;
    }
    return !HasFatalFailure();
  }

  std::optional<test::ScratchDir> home_;
  std::unique_ptr<XvfbServer> xvfb_;
  std::string xev_log_;
  ChildProcess xev_;
  std::unique_ptr<DevControlPlane> cp_;
  std::unique_ptr<ConsoleAgent> agent_;
  std::string control_port_;  // the service's, which the window polls
  ChildProcess desktop_;
  std::string desktop_log_;
  std::string probe_path_;
  std::string device_id_;
  std::unique_ptr<TechnicianDriver> technician_;
  bool page_open_ = false;
  std::uint64_t idle_seq_ = 0;  // the control plane's event that showed the agent idle again
};

bool desktop_running(ChildProcess& desktop) { return desktop.pid() > 0 && desktop.running(); }

std::string figures(const char* name, const Footprint& first, const Footprint& last, int completed) {
  const double growth = first.rss_kb > 0 ? 100.0 * static_cast<double>(last.rss_kb - first.rss_kb) / first.rss_kb : 0;
  char line[256];
  std::snprintf(line, sizeof line, "%s RSS %ld kB after session 1, %ld kB after session %d (%+.1f %%); descriptors %ld -> %ld",
                name, first.rss_kb, last.rss_kb, completed, growth, first.fds, last.fds);
  return line;
}

void expect_steady(const char* name, const Footprint& first, const Footprint& last) {
  EXPECT_LE(std::abs(last.rss_kb - first.rss_kb) * 10, first.rss_kb)
      << "SOAK: " << name << " RSS moved more than 10 % between the first and the last session";
  EXPECT_EQ(last.fds, first.fds) << "SOAK: the " << name
                                 << "'s open descriptors changed between the first and the last session\n"
                                 << "new since session 1:\n" << added_descriptors(first, last)
                                 << "gone since session 1:\n" << added_descriptors(last, first);
}

void SoakTest::soak(const std::string& agent_name) {
  const int sessions = session_count();
  const bool with_desktop = desktop_.pid() > 0;
  Footprints first;
  Footprints last;
  int completed = 0;
  std::string session_id;
  for (int n = 1; n <= sessions; ++n) {
    SCOPED_TRACE("session " + std::to_string(n));
    if (!run_session(n, session_id)) break;
    ASSERT_FALSE(agent_->ended().has_value()) << "SOAK: the agent exited in session " << n << "\n" << diagnostics();
    if (with_desktop) ASSERT_TRUE(desktop_running(desktop_)) << "SOAK: the window exited in session " << n << "\n" << diagnostics();
    last = settled_footprints();
    if (n == 1) first = last;
    std::printf("soak session %2d/%d %-10s %s  %s RSS %ld kB  descriptors %ld", n, sessions, name_of(ending_of(n - 1)),
                session_id.c_str(), agent_name.c_str(), last.agent.rss_kb, last.agent.fds);
    if (with_desktop) std::printf("  window RSS %ld kB  descriptors %ld", last.desktop.rss_kb, last.desktop.fds);
    std::printf("\n");
    std::fflush(stdout);
    completed = n;
  }
  std::printf("soak summary: %d/%d sessions; %s\n", completed, sessions,
              figures(agent_name.c_str(), first.agent, last.agent, completed).c_str());
  if (with_desktop) {
    std::printf("soak summary: %d/%d sessions; %s\n", completed, sessions,
                figures("window", first.desktop, last.desktop, completed).c_str());
  }
  std::fflush(stdout);

  ASSERT_FALSE(agent_->ended().has_value()) << "SOAK: the agent exited\n" << diagnostics();
  if (with_desktop) ASSERT_TRUE(desktop_running(desktop_)) << "SOAK: the window exited\n" << diagnostics();
  ASSERT_EQ(completed, sessions);
  expect_steady(agent_name.c_str(), first.agent, last.agent);
  if (with_desktop) expect_steady("window", first.desktop, last.desktop);
}

TEST_F(SoakTest, TwentySessionsLeaveTheAgentAsTheFirstDid) {
  ASSERT_NO_FATAL_FAILURE(start_agent(false));
  soak("agent");
}

TEST_F(SoakTest, TwentySessionsLeaveTheServiceAndItsWindowAsTheFirstDid) {
  ASSERT_NO_FATAL_FAILURE(start_agent(true));
  ASSERT_NO_FATAL_FAILURE(start_desktop());
  soak("service");
}

}  // namespace
}  // namespace zarn
