// The tray item of the built agent, seen from a StatusNotifierWatcher on a private session bus:
// its menu (exported over com.canonical.dbusmenu) has Open and Quit; closing the window hides
// it, Open brings it back and Quit ends the application.
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ci_rule.hpp"

#include "common/json.hpp"
#include "icon/window_icon.hpp"
#include "integration/desktop/desktop_app.hpp"

namespace zarn::desktop::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace svc = service::test;

// Every test here first calls desktop_tools_missing. When it returns true, the reason it wrote
// into `why` goes to ZARN_REQUIRE_IN_CI_OR_SKIP before the test body runs.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (desktop_tools_missing(&why)) {
      ZARN_REQUIRE_IN_CI_OR_SKIP(why);
    }
  }
};

TEST_F(TrayTest, MenuOpensTheHiddenWindowAndQuits) {
  DesktopApp app;
  // The private bus keeps its files under the app's home directory. An empty address means the bus
  // never came up, so nothing after this line could pass.
  PrivateSessionBus bus(app.home());
  ASSERT_FALSE(bus.address().empty());
  // The address is placed in the app's environment before launch() so that the agent's item
  // registers on this private bus and the watcher there can report it.
  app.env()["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  // A TMPDIR that is not a directory: the icon file goes to /tmp instead.
  svc::write_text(app.home() / "not-a-directory", "");
  app.env()["TMPDIR"] = (app.home() / "not-a-directory").string();
  app.launch();
  // Reaching the enrollment view shows the window is up before the log is searched for the tray
  // start message.
  ASSERT_TRUE(app.wait_fact("view", "enrollment")) << app.log();
  EXPECT_NE(app.log().find("System tray started"), std::string::npos) << app.log();

  // The report file only appears once the watcher on the private bus has seen the item. The test
  // waits up to 15 s for it before parsing it as JSON.
  ASSERT_TRUE(svc::wait_until([&] { return fs::exists(bus.report()); }, 15s)) << app.log();
  const auto report = parse_json(svc::read_text(bus.report()));
  ASSERT_TRUE(report) << svc::read_text(bus.report());
  EXPECT_EQ((*report)["title"], "Zarn");
  std::vector<std::string> labels;
  std::map<std::string, int> ids;
  // Separators show up in `labels` as "---" so the whole menu can be compared in order. `ids` maps
  // each label to its dbusmenu id for menu_click; if two entries share a label, the later one
  // wins.
  for (const auto& entry : (*report)["entries"]) {
    labels.push_back(entry["type"] == "separator" ? "---" : entry["label"].get<std::string>());
    ids[entry["label"].get<std::string>()] = entry["id"].get<int>();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open ZarnSupport Host Agent", "---", "Quit ZarnSupport Host Agent"}));

  // The host draws the item from the icon file it names, for as long as the item lives.
  fs::path icon_file = (*report)["icon_name"].get<std::string>();
  // A relative icon_name is a theme icon name. It becomes a file by joining icon_theme_path with
  // the name plus ".png", so a name "icon" under theme path "/d" gives "/d/icon.png".
  if (icon_file.is_relative()) {
    icon_file = fs::path((*report)["icon_theme_path"].get<std::string>()) / (icon_file.string() + ".png");
  }
  ASSERT_TRUE(fs::exists(icon_file)) << icon_file;
  const std::string png = svc::read_text(icon_file);
  // The file's bytes are viewed as unsigned bytes without copying and decoded to RGBA, so the
  // pixels can be compared with the picture built into the agent.
  const icon::WindowIcon shown =
      icon::decode_window_icon(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  const icon::WindowIcon embedded = icon::host_agent_window_icon();
  EXPECT_EQ(shown.width, 512U);
  EXPECT_EQ(shown.height, 512U);
  EXPECT_TRUE(shown.rgba == embedded.rgba) << "the icon file is not the embedded picture";

  // Sends the dbusmenu Event call ("clicked", int32 0 data, timestamp 0) for the labelled entry
  // through gdbus on the private bus. A label missing from `ids` is inserted by operator[] and
  // sends id 0.
  const auto menu_click = [&](const std::string& label) {
    return zarn::test::run_command({"gdbus", "call", "--session", "--dest", (*report)["name"].get<std::string>(),
                                    "--object-path", (*report)["menu"].get<std::string>(), "--method",
                                    "com.canonical.dbusmenu.Event", std::to_string(ids[label]), "clicked",
                                    "<int32 0>", "0"},
                                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  };

  // Closing hides the window to the tray; the process keeps running.
  app.request_close();
  // An unmapped window with a still-running process, checked two lines below, is what "hidden to
  // the tray" means here.
  ASSERT_TRUE(svc::wait_until([&] { return app.map_state() == "IsUnMapped"; }, 10s)) << app.log();
  EXPECT_NE(app.log().find("Host agent hidden to the system tray"), std::string::npos);
  EXPECT_TRUE(app.process().running());

  // Exit status 0 only says gdbus delivered the call; the window becoming viewable again is the
  // real check.
  ASSERT_EQ(menu_click("Open ZarnSupport Host Agent").exit_status, 0);
  ASSERT_TRUE(svc::wait_until([&] { return app.map_state() == "IsViewable"; }, 10s)) << app.log();

  ASSERT_EQ(menu_click("Quit ZarnSupport Host Agent").exit_status, 0);
  // An empty optional means the process was still running after 15 s.
  auto status = app.process().wait_for_exit(15s);
  ASSERT_TRUE(status.has_value()) << "Quit did not end the application\n" << app.log();
  // The raw wait status must be a normal exit with code 0. Death by a signal fails WIFEXITED.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.log();
  EXPECT_NE(app.log().find("Quit requested from the tray/menu bar"), std::string::npos);
}

// Both cores kept busy while the window starts, as on a loaded machine.
class BusyCores {
 public:
  // Starts `count` threads that spin until stop_ is set. Each one adds its spin total to sink_
  // when it stops, so the loop's count is actually used.
  explicit BusyCores(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spins;
        sink_.fetch_add(spins, std::memory_order_relaxed);
      });
    }
  }
  // Setting stop_ ends every spin loop, and the joins make sure no thread outlives the members it
  // touches.
  ~BusyCores() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

TEST_F(TrayTest, RegistersOnEveryLaunchUnderLoad) {
  // Uses at least two threads even when hardware_concurrency reports 0 or 1; on an 8-thread
  // machine it spins 8.
  const BusyCores busy(std::max(2U, std::thread::hardware_concurrency()));
  // Each of the four launches gets a fresh app and bus. SCOPED_TRACE tags any failure with its
  // launch number.
  for (int launch = 1; launch <= 4; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    DesktopApp app;
    PrivateSessionBus bus(app.home());
    ASSERT_FALSE(bus.address().empty());
    app.env()["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    app.launch();
    // EXPECT rather than ASSERT, so a missing report still lets the log checks below run and show
    // what went wrong.
    EXPECT_TRUE(svc::wait_until([&] { return fs::exists(bus.report()); }, 60s)) << app.log();
    ASSERT_TRUE(svc::wait_until([&] { return app.log().find("System tray started") != std::string::npos; }, 60s))
        << app.log();
    EXPECT_EQ(app.log().find("System tray unavailable"), std::string::npos) << app.log();
    // Neither the unavailable message nor a G_IS_DBUS_CONNECTION assertion text may appear on any
    // launch.
    EXPECT_EQ(app.log().find("G_IS_DBUS_CONNECTION"), std::string::npos) << app.log();
  }
}

// A desktop whose watcher refuses the item shows nothing: closing must not hide the window.
TEST_F(TrayTest, AnItemTheDesktopRefusesHidesNothing) {
  DesktopApp app;
  // The bus's watcher is told to refuse item registration, so the agent must find out it has no
  // tray.
  PrivateSessionBus bus(app.home(), /*refuse_items=*/true);
  ASSERT_FALSE(bus.address().empty());
  app.env()["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  app.launch();
  ASSERT_TRUE(app.wait_fact("view", "enrollment")) << app.log();
  ASSERT_TRUE(svc::wait_until(
      [&] { return app.log().find("System tray unavailable: the StatusNotifierWatcher") != std::string::npos; }, 30s))
      << app.log();
  app.request_close();
  ASSERT_TRUE(svc::wait_until(
      [&] {
        return app.log().find("Window close ignored because the host agent tray is unavailable") != std::string::npos;
      },
      10s))
      << app.log();
  // Still viewable and still running: without a tray, closing is ignored rather than hiding or
  // quitting.
  EXPECT_EQ(app.map_state(), "IsViewable");
  EXPECT_TRUE(app.process().running());
}

}  // namespace
}  // namespace zarn::desktop::test
