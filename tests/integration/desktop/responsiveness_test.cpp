// The window of the built agent never waits for the background runtime: with a control port
// that takes connections and never answers, it goes on painting (the start-up facts, the polls
// and the service actions run on workers). And one user's launches open one window, however
// close together they come.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "integration/desktop/desktop_app.hpp"
#include "support/ci_rule.hpp"

namespace zarn::desktop::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace svc = service::test;

class ResponsivenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (desktop_tools_missing(&why)) {
      ZARN_REQUIRE_IN_CI_OR_SKIP(why);
    }
  }

  // Frames painted in the next 5 s.
  static long frames_in_five_seconds(const DesktopApp& app) {
    const long before = app.probe().frame;
    std::this_thread::sleep_for(5s);
    return app.probe().frame - before;
  }
};

TEST_F(ResponsivenessTest, TheWindowPaintsWhileTheControlPortNeverAnswers) {
  DesktopApp app;
  const auto port = static_cast<std::uint16_t>(std::stoi(*app.env()["ZARN_SERVICE_CONTROL_PORT"]));
  svc::SilentListener silent(port);
  ASSERT_TRUE(silent.listening());
  app.launch();
  ASSERT_TRUE(svc::wait_until([&] { return app.probe().frame > 0; }, 30s)) << app.log();

  // While the start-up facts wait for the port (its answer never comes; ~6 s bound), then while
  // the polls wait for it: the idle repaint every 500 ms goes on, 10 frames in 5 s.
  const long starting = frames_in_five_seconds(app);
  ASSERT_TRUE(app.wait_fact("view", "enrollment", 30s)) << app.log();
  const long polling = frames_in_five_seconds(app);
  std::printf("frames in 5 s: %ld while starting, %ld while polling\n", starting, polling);
  EXPECT_GE(starting, 8) << app.log();
  EXPECT_GE(polling, 8) << app.log();
  // Unanswered polls are not a stopped service.
  EXPECT_EQ(app.log().find("status changed to Stopped"), std::string::npos) << app.log();
}

TEST_F(ResponsivenessTest, ASecondLaunchRightAfterTheFirstOpensNoSecondWindow) {
  DesktopApp app;
  const fs::path second_log = app.home() / "second.log";
  app.start();
  std::this_thread::sleep_for(50ms);
  zarn::test::ChildProcess second = app.launch_again(second_log);
  ASSERT_TRUE(app.wait_for_window()) << app.log();
  // Whichever bound the command port first is the instance; the other hands its launch over and
  // ends (usually the second).
  ASSERT_TRUE(svc::wait_until([&] { return !second.running() || !app.process().running(); }, 30s))
      << app.log() << "\n" << svc::read_text(second_log);
  EXPECT_TRUE(svc::wait_until(
      [&] {
        const std::string text = second.pid() < 0 ? app.log() : svc::read_text(second_log);
        return text.find("Ignored duplicate launcher invocation because this host agent is already open") !=
               std::string::npos;
      },
      30s))
      << app.log() << "\n" << svc::read_text(second_log);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(app.window_count(), 1);
  (void)second.stop(SIGTERM, 10s);
}

}  // namespace
}  // namespace zarn::desktop::test
