// The tray item of the built agent, seen from a StatusNotifierWatcher on a private session bus:
// its menu (exported over com.canonical.dbusmenu) has Open and Quit; closing the window hides
// it, Open brings it back and Quit ends the application.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/ci_rule.hpp"

#include "common/json.hpp"
#include "integration/desktop/desktop_app.hpp"

namespace zarn::desktop::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace svc = service::test;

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
  PrivateSessionBus bus(app.home());
  ASSERT_FALSE(bus.address().empty());
  app.env()["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  app.launch();
  ASSERT_TRUE(app.wait_fact("view", "enrollment")) << app.log();
  EXPECT_NE(app.log().find("System tray started"), std::string::npos) << app.log();

  ASSERT_TRUE(svc::wait_until([&] { return fs::exists(bus.report()); }, 15s)) << app.log();
  const auto report = parse_json(svc::read_text(bus.report()));
  ASSERT_TRUE(report) << svc::read_text(bus.report());
  EXPECT_EQ((*report)["title"], "Zarn");
  std::vector<std::string> labels;
  std::map<std::string, int> ids;
  for (const auto& entry : (*report)["entries"]) {
    labels.push_back(entry["type"] == "separator" ? "---" : entry["label"].get<std::string>());
    ids[entry["label"].get<std::string>()] = entry["id"].get<int>();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open ZarnSupport Host Agent", "---", "Quit ZarnSupport Host Agent"}));

  const auto menu_click = [&](const std::string& label) {
    return zarn::test::run_command({"gdbus", "call", "--session", "--dest", (*report)["name"].get<std::string>(),
                                    "--object-path", (*report)["menu"].get<std::string>(), "--method",
                                    "com.canonical.dbusmenu.Event", std::to_string(ids[label]), "clicked",
                                    "<int32 0>", "0"},
                                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  };

  // Closing hides the window to the tray; the process keeps running.
  app.request_close();
  ASSERT_TRUE(svc::wait_until([&] { return app.map_state() == "IsUnMapped"; }, 10s)) << app.log();
  EXPECT_NE(app.log().find("Host agent hidden to the system tray"), std::string::npos);
  EXPECT_TRUE(app.process().running());

  ASSERT_EQ(menu_click("Open ZarnSupport Host Agent").exit_status, 0);
  ASSERT_TRUE(svc::wait_until([&] { return app.map_state() == "IsViewable"; }, 10s)) << app.log();

  ASSERT_EQ(menu_click("Quit ZarnSupport Host Agent").exit_status, 0);
  auto status = app.process().wait_for_exit(15s);
  ASSERT_TRUE(status.has_value()) << "Quit did not end the application\n" << app.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.log();
  EXPECT_NE(app.log().find("Quit requested from the tray/menu bar"), std::string::npos);
}

}  // namespace
}  // namespace zarn::desktop::test
