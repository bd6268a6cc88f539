// The product end to end: the development control plane, the agent in console mode on a
// two-display Xvfb desktop, and headless Chromium running the technician console.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/console_agent.hpp"
#include "support/control_plane.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/technician_driver.hpp"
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

using test::shell_quote;

class LiveSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zarn-live-XXXXXX";
    home_ = fs::path(mkdtemp(pattern));
    std::ofstream(*home_ / "Xauthority").close();
    // Display 0 at (0,0) 1024x768, display 1 at (1024,0) 800x600.
    xvfb_ = std::make_unique<XvfbServer>(test::two_display_layout());
    // Something to look at, and an X client that records the keys and buttons it receives.
    xev_log_ = *home_ / "xev.log";
    xev_ = std::make_unique<ChildProcess>(ChildProcess::start(
        {"sh", "-c", "exec stdbuf -oL xev -geometry 600x400+0+0 > " + shell_quote(xev_log_->string())},
        {{"DISPLAY", xvfb_->display()}}));
    cp_ = std::make_unique<DevControlPlane>();
    // A STUN server nobody answers on: no lookups leave the machine.
    cp_->admin("PUT", "/admin/ice-servers", Json{{"body", Json{{"iceServers", Json::array({Json{{"urls", "stun:127.0.0.1:9"}}})}}}});
    auto token = cp_->create_token("Acme Live");
    agent_ = std::make_unique<ConsoleAgent>(ConsoleAgent::Options{.home = home_->string(),
                               .server_url = cp_->base_url(),
                               .enrollment_token = token.token,
                               .display = xvfb_->display(),
                               .xauthority = (*home_ / "Xauthority").string(),
                               .log_filter = {}});
    device_id_ = cp_->wait_for_connected_device(30s).value_or("");
  }

  static void TearDownTestSuite() {
    technician_.reset();
    agent_.reset();
    cp_.reset();
    xev_.reset();
    xvfb_.reset();
    if (home_) fs::remove_all(*home_);
    home_.reset();
    xev_log_.reset();
  }

  void SetUp() override {
    ASSERT_FALSE(device_id_.empty()) << "the agent never connected:\n" << agent_output();
  }

  static std::string agent_output() { return agent_->output(); }
  static std::string xev_output() {
    std::ifstream in(*xev_log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Opens the console and starts a session on the agent's device; waits for live video.
  std::unique_ptr<TechnicianDriver> start_technician() {
    std::string url = cp_->base_url() + "/#token=" + cp_->admin_token() + "&device=" + device_id_ + "&autostart=1";
    auto technician = std::make_unique<TechnicianDriver>("console", url);
    return technician;
  }

  std::string current_session(TechnicianDriver& technician) {
    return technician.eval("return window.zarnConsole.sessionId;").get<std::string>();
  }

  // The agent's session.ended for `session_id`, or null after `timeout`.
  Json wait_ended_by_agent(const std::string& session_id, std::chrono::milliseconds timeout) {
    return cp_->wait_for_agent_message(session_id, "session.ended", timeout).value_or(nullptr);
  }

  // Shared by the whole suite: built in SetUpTestSuite, released in reverse in TearDownTestSuite.
  static inline std::optional<fs::path> home_;
  static inline std::unique_ptr<XvfbServer> xvfb_;
  static inline std::unique_ptr<ChildProcess> xev_;
  static inline std::optional<fs::path> xev_log_;
  static inline std::unique_ptr<DevControlPlane> cp_;
  static inline std::unique_ptr<ConsoleAgent> agent_;
  static inline std::string device_id_;
  static inline std::unique_ptr<TechnicianDriver> technician_;
};

// The tests below share one technician and run in order: a session is started once and each
// test checks one thing the technician does in it.
TEST_F(LiveSessionTest, EveryDisplayDecodesAsH264AtPayloadType125) {
  technician_ = start_technician();
  Json stats = technician_->wait_decoding(2);
  ASSERT_FALSE(stats.is_null()) << agent_output();
  std::map<int, Json> by_display;
  for (const auto& t : stats["tracks"]) {
    if (t["display"].is_number()) by_display[t["display"].get<int>()] = t;
  }
  ASSERT_EQ(by_display.size(), 2u) << to_compact_json(stats);
  for (auto& [index, t] : by_display) {
    EXPECT_EQ(t["mimeType"], "video/H264");
    EXPECT_EQ(t["payloadType"], 125);
  }
  EXPECT_EQ(by_display[0]["frameWidth"], 1024);
  EXPECT_EQ(by_display[0]["frameHeight"], 768);
  EXPECT_EQ(by_display[1]["frameWidth"], 800);
  EXPECT_EQ(by_display[1]["frameHeight"], 600);
}

TEST_F(LiveSessionTest, AnnouncesDisplaysAndSystem) {
  ASSERT_NE(technician_, nullptr);
  Json info = technician_->eval("return live.state.displayInfo;");
  EXPECT_EQ(info["clipboardImages"], 1);
  EXPECT_EQ(info["clipboardPaste"], true);
  EXPECT_EQ(info["virtualDesktop"], Json::parse(R"({"height":768,"width":1824,"x":0,"y":0})"));
  ASSERT_EQ(info["displays"].size(), 2u);
  EXPECT_EQ(info["displays"][1]["x"], 1024);
  EXPECT_EQ(info["displays"][1]["width"], 800);
  Json system = technician_->eval("return live.state.systemInfo;");
  char host[256] = {};
  gethostname(host, sizeof host);
  EXPECT_EQ(system["hostname"], host);
  EXPECT_EQ(system["monitorCount"], 2);
}

TEST_F(LiveSessionTest, PointerLandsOnTheActiveDisplayAndOnAllDisplays) {
  ASSERT_NE(technician_, nullptr);
  // The display switch goes on the input channel and the move on the pointer channel, which keep
  // no order between them: a move may still land on the display before. A technician's mouse
  // sends moves all the time; so does this, until one lands.
  const auto move_until_it_lands = [&](double x, double y, double width, double height, int root_x, int root_y) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      technician_->move_to(x, y, width, height);
      if (xvfb_->wait_pointer(root_x, root_y, 250ms)) return true;
    }
    return false;
  };
  // Display 1's (100, 50) is the root's (1124, 50).
  technician_->eval("live.setActiveDisplay(1); return true;");
  EXPECT_TRUE(move_until_it_lands(100, 50, 800, 600, 1124, 50))
      << xvfb_->pointer().first << "," << xvfb_->pointer().second;
  // "All Displays": the virtual desktop's (1500, 300).
  technician_->eval("live.setActiveDisplay('all'); return true;");
  EXPECT_TRUE(move_until_it_lands(1500, 300, 1824, 768, 1500, 300))
      << xvfb_->pointer().first << "," << xvfb_->pointer().second;
}

TEST_F(LiveSessionTest, ClicksAndKeysReachTheClientUnderThePointer) {
  ASSERT_NE(technician_, nullptr);
  technician_->eval("live.setActiveDisplay(0); return true;");
  technician_->move_to(200, 200, 1024, 768);
  ASSERT_TRUE(xvfb_->wait_pointer(200, 200, 5s));
  technician_->mouse("down");
  technician_->mouse("up");
  technician_->key("a");
  // xev writes what it received to its log; there is nothing else to wait on.
  test::wait_until(
      [] {
        const std::string seen = xev_output();
        return seen.find("ButtonPress") != std::string::npos && seen.find("(keysym 0x61, a)") != std::string::npos;
      },
      5s);
  EXPECT_THAT(xev_output(), ::testing::HasSubstr("ButtonPress"));
  EXPECT_THAT(xev_output(), ::testing::HasSubstr("(keysym 0x61, a)"));
}

TEST_F(LiveSessionTest, SecondOfferIsAnsweredAndVideoGoesOn) {
  ASSERT_NE(technician_, nullptr);
  technician_->eval("await live.negotiate(); return true;");
  EXPECT_FALSE(technician_->eval_until("return live.state.answers >= 2;", 15s).is_null());
  Json before = technician_->wait_decoding(2);
  ASSERT_FALSE(before.is_null());
  // Frames keep arriving on both tracks after the renegotiation.
  std::string decoded = "return live.state.stats.tracks.map((t) => t.framesDecoded);";
  Json first = technician_->eval("await live.collectStats(); " + decoded);
  Json later = technician_->eval_until(
      "await live.collectStats(); const now = live.state.stats.tracks.map((t) => t.framesDecoded);"
      "const first = " + to_compact_json(first) + ";"
      "return now.every((n, i) => n > first[i]) ? now : null;",
      15s);
  EXPECT_FALSE(later.is_null()) << to_compact_json(first);
}

TEST_F(LiveSessionTest, ClipboardTextGoesBothWays) {
  ASSERT_NE(technician_, nullptr);
  technician_->eval("live.sendClipboardText('from the technician', false); return true;");
  EXPECT_FALSE(
      technician_->eval_until("return live.state.clipboardReplies.some((r) => r.type === 'clipboard.applied');", 10s).is_null());
  auto pasted = xvfb_->run({"timeout", "5", "xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(pasted.output, "from the technician");
  xvfb_->run({"sh", "-c", "printf 'from the host' | xclip -selection clipboard -i >/dev/null 2>&1"});
  EXPECT_FALSE(technician_->eval_until("return live.state.hostClipboardText === 'from the host';", 10s).is_null());
}

// webrtcbin hands over large messages in pieces; each must still arrive whole and alone,
// including sizes right at the piece boundary.
TEST_F(LiveSessionTest, LargeMessagesArriveWholeAtEverySize) {
  ASSERT_NE(technician_, nullptr);
  for (int size : {200000, 65536, 65535, 65537, 131072}) {
    SCOPED_TRACE(size);
    // {"type":"clipboard.set","text":"...","paste":false} is 48 bytes around the text.
    std::string text_expr = "String.fromCharCode(97 + (" + std::to_string(size) + " % 26)).repeat(" +
                            std::to_string(size - 48) + ")";
    Json sent = technician_->eval(
        "const text = " + text_expr + "; const message = JSON.stringify({type: 'clipboard.set', text, paste: false});"
        "const before = live.state.clipboardReplies.length;"
        "live.channels.clipboard.send(message);"
        "for (let i = 0; i < 100 && live.state.clipboardReplies.length === before; i++) await new Promise((r) => setTimeout(r, 50));"
        "const reply = live.state.clipboardReplies[live.state.clipboardReplies.length - 1];"
        "return {length: message.length, reply: reply && live.state.clipboardReplies.length > before ? reply.type : null};");
    EXPECT_EQ(sent["length"], size);
    EXPECT_EQ(sent["reply"], "clipboard.applied");
    auto pasted = xvfb_->run({"timeout", "5", "xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(pasted.output.size(), static_cast<std::size_t>(size - 48));
  }
}

TEST_F(LiveSessionTest, ClipboardImagesGoBothWays) {
  ASSERT_NE(technician_, nullptr);
  const std::string draw_png = R"(
    const png = async (w, h, colour) => {
      const c = document.createElement('canvas'); c.width = w; c.height = h;
      const g = c.getContext('2d'); g.fillStyle = colour; g.fillRect(0, 0, w, h);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      return new Uint8Array(await blob.arrayBuffer());
    };
    const b64 = (bytes) => { let s = ''; bytes.forEach((b) => { s += String.fromCharCode(b); }); return btoa(s); };)";
  // A PNG the page draws goes to the host clipboard.
  Json applied = technician_->eval(draw_png + R"(
    const bytes = await png(64, 48, '#c03020');
    const before = live.state.clipboardReplies.length;
    await live.sendClipboardImage(bytes, false);
    for (let i = 0; i < 100 && live.state.clipboardReplies.length === before; i++) await new Promise((r) => setTimeout(r, 100));
    const reply = live.state.clipboardReplies[live.state.clipboardReplies.length - 1];
    return reply ? reply.type : null;)");
  ASSERT_EQ(applied, "clipboard.applied");
  auto targets = xvfb_->run({"timeout", "5", "xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  EXPECT_THAT(targets.output, ::testing::HasSubstr("image/png"));
  auto size = xvfb_->run({"sh", "-c", "timeout 5 xclip -o -selection clipboard -t image/png | file -"});
  EXPECT_THAT(size.output, ::testing::HasSubstr("64 x 48"));

  // Another image copied on the host comes back to the technician with its size and pixels.
  Json host_png = technician_->eval(draw_png + "return b64(await png(40, 30, '#2050d0'));");
  fs::path png_file = *home_ / "host.png";
  xvfb_->run({"sh", "-c", "echo " + host_png.get<std::string>() + " | base64 -d > " + shell_quote(png_file.string()) +
                              " && xclip -selection clipboard -t image/png -i " + shell_quote(png_file.string()) +
                              " >/dev/null 2>&1"});
  Json received = technician_->eval_until(R"(
    const i = live.state.hostClipboardImages.find((i) => i.complete);
    if (!i) return null;
    const bitmap = await createImageBitmap(new Blob([i.bytes], {type: 'image/png'}));
    const c = document.createElement('canvas'); c.width = bitmap.width; c.height = bitmap.height;
    const g = c.getContext('2d'); g.drawImage(bitmap, 0, 0);
    return {width: bitmap.width, height: bitmap.height, pixel: Array.from(g.getImageData(20, 15, 1, 1).data)};)",
                                          15s);
  EXPECT_EQ(received, Json::parse(R"({"width":40,"height":30,"pixel":[32,80,208,255]})"));
}

TEST_F(LiveSessionTest, SecondRequestWhileBusyIsRefused) {
  ASSERT_NE(technician_, nullptr);
  std::string second = cp_->request_session(device_id_, "push");
  Json refused = wait_ended_by_agent(second, 10s);
  ASSERT_FALSE(refused.is_null());
  EXPECT_EQ(refused["payload"]["reason"], "host-busy");
}

TEST_F(LiveSessionTest, TechnicianEndsAndTheNextRequestIsAccepted) {
  ASSERT_NE(technician_, nullptr);
  std::string first = current_session(*technician_);
  technician_->eval("document.getElementById('end-session').click(); return true;");
  Json ended = wait_ended_by_agent(first, 10s);
  ASSERT_FALSE(ended.is_null()) << cp_->recent_device_messages(device_id_);
  EXPECT_EQ(ended["payload"]["reason"], "host-ended");
  // "host-ended" goes out before the teardown; the agent is free once that has finished.
  EXPECT_TRUE(agent_->wait_for_output("Unattended session " + first + " ended", 10s)) << agent_output();
  technician_->eval("window.zarnConsole.startSession(" + Json(device_id_).dump() + ", 'push'); return true;");
  EXPECT_FALSE(technician_->eval_until("return window.zarnConsole.sessionId !== " + Json(first).dump() + ";", 10s).is_null());
  EXPECT_FALSE(technician_->wait_decoding(2).is_null()) << agent_output();
}

TEST_F(LiveSessionTest, ClosingThePageEndsTheSessionWithinTenSeconds) {
  ASSERT_NE(technician_, nullptr);
  std::string session = current_session(*technician_);
  auto closed_at = std::chrono::steady_clock::now();
  technician_->close_page();
  Json left = wait_ended_by_agent(session, 10s);
  EXPECT_FALSE(left.is_null()) << agent_output();
  std::printf("session ended %lld ms after the page closed\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed_at).count()));
}

}  // namespace
}  // namespace zarn
