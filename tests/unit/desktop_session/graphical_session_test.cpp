/*
 * Checks how a graphical session is chosen and published into this process's environment.
 * PublishTest sets up a fake proc tree where process 100 carries an XAUTHORITY that points at a
 * real file. It adds a fake loginctl that names session c7 on display :3, led by that process.
 * prepare_graphical_session keeps a usable DISPLAY and XAUTHORITY pair and otherwise discovers;
 * refresh_graphical_session always discovers. A successful discovery sets DISPLAY and XAUTHORITY
 * and removes WAYLAND_DISPLAY, and the wake tests run the real xset.
 */
#include "desktop_session/graphical_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop_session/session_discovery.hpp"
#include "support/proc_fixture.hpp"

namespace zarn::desktop_session {
namespace {

using test::TempDir;

const std::string kSeat = "show-seat seat0 --property=ActiveSession --value";

// Returns nullopt for an unset variable, so it differs from one set to an empty string.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Each test points discovery at a session led by process 100 on ":3".
class PublishTest : public ::testing::Test {
 protected:
  PublishTest() : proc(dir.path() / "proc") {
    auth = (dir.path() / "auth").string();
    test::write_file(auth, "cookie");
    proc.add_process("100", "/usr/bin/session", {"session"}, {"XAUTHORITY=" + auth});
    sources = DiscoverySources{
        proc.root(), test::write_fake_loginctl(dir.path(), {{kSeat, "c7"},
                                                            {"show-session c7 --property=Display --value", ":3"},
                                                            {"show-session c7 --property=Leader --value", "100"}})};
  }
  // True once the fake loginctl has run, since it leaves a calls file in dir.
  bool loginctl_ran() const { return std::filesystem::exists(dir.path() / "calls"); }

  TempDir dir;
  test::ProcFixture proc;
  std::string auth;
  DiscoverySources sources;
};

TEST_F(PublishTest, UsableOwnEnvironmentSkipsDiscovery) {
  ::setenv("DISPLAY", ":0", 1);
  ::setenv("XAUTHORITY", auth.c_str(), 1);
  auto session = prepare_graphical_session(sources);
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, (LinuxGraphicalSession{":0", auth, std::nullopt}));
  EXPECT_FALSE(loginctl_ran());
}

TEST_F(PublishTest, EmptyDisplayOrUnusableAuthorityDiscovers) {
  // Either an empty DISPLAY or a relative XAUTHORITY is enough to reject the process's own
  // environment.
  for (auto [display, authority] : {std::pair<std::string, std::string>{"", auth}, {":0", "relative"}}) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XAUTHORITY", authority.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    auto session = prepare_graphical_session(sources);
    ASSERT_TRUE(session) << session.error().render();
    EXPECT_EQ(*session, (LinuxGraphicalSession{":3", auth, "c7"}));
    EXPECT_TRUE(loginctl_ran());
    EXPECT_EQ(env("DISPLAY"), ":3");
    EXPECT_EQ(env("XAUTHORITY"), auth);
    EXPECT_EQ(env("WAYLAND_DISPLAY"), std::nullopt);
  }
}

TEST_F(PublishTest, RefreshAlwaysDiscoversAndDropsWayland) {
  ::setenv("DISPLAY", ":0", 1);
  ::setenv("XAUTHORITY", auth.c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  auto session = refresh_graphical_session(sources);
  ASSERT_TRUE(session) << session.error().render();
  EXPECT_EQ(session->display, ":3");
  EXPECT_EQ(env("DISPLAY"), ":3");
  EXPECT_EQ(env("WAYLAND_DISPLAY"), std::nullopt);
}

TEST_F(PublishTest, FailedRefreshLeavesTheEnvironmentAlone) {
  ::setenv("DISPLAY", ":0", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // A proc root that does not exist and an absent loginctl make discovery fail, and nothing in the
  // environment may change.
  auto session = refresh_graphical_session(DiscoverySources{dir.path() / "empty-proc", (dir.path() / "absent").string()});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().render(), discovery::kNoSessionMessage);
  EXPECT_EQ(env("DISPLAY"), ":0");
  EXPECT_EQ(env("WAYLAND_DISPLAY"), "wayland-0");
}

TEST(WakeTest, ReportsBothFailuresWhenXsetCannotReachTheDisplay) {
  TempDir dir;
  auto auth = (dir.path() / "auth").string();
  test::write_file(auth, "");
  // The test expects no server on :4095, so both xset steps fail and both failures are reported in
  // one error.
  auto woken = wake_graphical_session(LinuxGraphicalSession{":4095", auth, std::nullopt});
  ASSERT_FALSE(woken);
  EXPECT_EQ(woken.error().render(),
            "Could not wake Xorg display :4095: DPMS wake failed (xset dpms force on exited with exit status: 1); "
            "screen-saver reset failed (xset s reset exited with exit status: 1)");
}

TEST(WakeTest, MissingXsetIsALaunchFailure) {
  auto path = env("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  auto woken = discovery::run_xset(LinuxGraphicalSession{":0", "/a", std::nullopt}, {"s", "reset"});
  ::setenv("PATH", path.value_or("").c_str(), 1);
  // PATH was put back before asserting, because a failing ASSERT returns at once and would leave
  // /nonexistent in PATH for every later test.
  ASSERT_FALSE(woken);
  EXPECT_EQ(woken.error().render(), "Failed to launch xset: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zarn::desktop_session
