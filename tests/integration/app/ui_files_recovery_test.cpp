// Damaged preference and history files: the application starts with the defaults and the next
// write replaces the damaged file.
#include <gtest/gtest.h>

#include "app/ui_files.hpp"
#include "integration/app/app_test_support.hpp"
#include "support/temp_env.hpp"

namespace zarn::app {
namespace {

namespace ev = agent::events;
using namespace std::chrono_literals;

TEST(UiFilesRecovery, CorruptFilesGiveDefaultsAndAreReplaced) {
  agent::test::TempEnv env;
  env.unset("ZARN_ENROLLMENT_TOKEN");
  env.set("ZARN_SERVICE_CONTROL_PORT", std::to_string(service::test::free_port()));
  agent::Args args;
  service::test::write_text(ui_prefs_path(args), "{\"dark_mode\": tru");
  service::test::write_text(session_history_path(args),
                            R"([{"id":"old","started_at":1,"ended_at":2,"outcome":"ended"},{"id":7}])");

  AppEnvironment environment;
  environment.lifecycle.layout.unit_file = env.root() / "no-unit";
  environment.listener.port = 0;
  auto runtime = test::make_runtime();
  ASSERT_TRUE(runtime);
  HostAgentApp app(args, runtime, environment);
  test::RecordingWindow window;
  ASSERT_TRUE(test::settle(app, window));
  EXPECT_FALSE(app.state().dark_mode);
  EXPECT_EQ(app.state().palette, light_palette());
  EXPECT_TRUE(app.state().history.empty());

  ASSERT_TRUE(app.events()->send(ev::SessionStarted{"s1"}));
  app.update(window, false);
  EXPECT_EQ(window.styles, 1);
  const auto history = read_session_history(args);
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].id, "s1");

  app.toggle_dark_mode();
  EXPECT_EQ(read_ui_prefs(args), UiPrefs{true});
  app.update(window, false);
  EXPECT_EQ(window.styles, 2);
}

}  // namespace
}  // namespace zarn::app
