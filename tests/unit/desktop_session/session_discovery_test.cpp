/*
 * Checks how a graphical session's display and authority file are found. DiscoveryTest builds a
 * fake proc tree and a fake loginctl whose replies are keyed by the full argument string, built
 * with kSeat and prop. As the cases show, the active seat0 session is asked for its Type, Display
 * and Leader, and a wayland session is refused outright. The leader's environment supplies the
 * display and authority; otherwise X server processes are scanned. A server's display comes from
 * its command line or, without one, from a listening X11 socket, and the lower tests cover the
 * parsers that discovery uses.
 */
#include "desktop_session/session_discovery.hpp"

#include <gtest/gtest.h>

#include "support/proc_fixture.hpp"

namespace zarn::desktop_session::discovery {
namespace {

using test::ProcFixture;
using test::TempDir;

constexpr const char* kXorg = "/usr/lib/xorg/Xorg";

const std::string kSeat = "show-seat seat0 --property=ActiveSession --value";
std::string prop(const std::string& id, const std::string& name) {
  return "show-session " + id + " --property=" + name + " --value";
}

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() : proc(dir.path() / "proc") {
    auth = (dir.path() / "auth").string();
    test::write_file(auth, "cookie");
  }
  DiscoverySources sources(const std::map<std::string, std::string>& answers) {
    return DiscoverySources{proc.root(), test::write_fake_loginctl(dir.path(), answers)};
  }
  TempDir dir;
  ProcFixture proc;
  std::string auth;
};

TEST_F(DiscoveryTest, LogindLeaderEnvironmentGivesTheSession) {
  proc.add_process("100", "/usr/bin/gnome-session", {"gnome-session"},
                   {"HOME=/home/u", "DISPLAY=:5", "XAUTHORITY=" + auth});
  auto found = discover_graphical_session(sources(
      {{kSeat, "c2"}, {prop("c2", "Type"), "x11"}, {prop("c2", "Leader"), "100"}}));
  ASSERT_TRUE(found) << found.error().render();
  EXPECT_EQ(*found, (LinuxGraphicalSession{":5", auth, "c2"}));
}

TEST_F(DiscoveryTest, LogindDisplayWinsOverTheLeaderEnvironment) {
  proc.add_process("100", "/usr/bin/gnome-session", {"gnome-session"}, {"DISPLAY=:5", "XAUTHORITY=" + auth});
  auto found = discover_graphical_session(sources({{kSeat, "c2"},
                                                   {prop("c2", "Type"), "x11"},
                                                   {prop("c2", "Display"), ":0"},
                                                   {prop("c2", "Leader"), "100"}}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->display, ":0");
}

// Process 200 would be a valid candidate, so the refusal shows that the wayland type stops
// discovery before any scan.
TEST_F(DiscoveryTest, WaylandSessionIsRefusedWithoutScanning) {
  proc.add_process("200", kXorg, {kXorg, ":0", "-auth", auth});
  auto found = discover_graphical_session(sources({{kSeat, "c2"}, {prop("c2", "Type"), "wayland"}}));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().render(), kWaylandSessionMessage);
}

// The greeter leader has DISPLAY but no XAUTHORITY, so its environment is not used. Of the three
// servers, the one on logind's :1 is taken rather than the first, and the result carries no
// session id.
TEST_F(DiscoveryTest, GreeterWithoutAuthorityFallsBackToTheServerServingLogindsDisplay) {
  proc.add_process("100", "/usr/sbin/lightdm-greeter", {"greeter"}, {"DISPLAY=:1"});
  proc.add_process("200", kXorg, {kXorg, ":0", "-auth", auth});
  proc.add_process("300", kXorg, {kXorg, ":1", "-auth", auth, "-nolisten", "tcp"});
  proc.add_process("400", kXorg, {kXorg, ":2", "-auth", auth});
  auto found = discover_graphical_session(sources({{kSeat, "c1"},
                                                   {prop("c1", "Type"), "x11"},
                                                   {prop("c1", "Display"), ":1"},
                                                   {prop("c1", "Leader"), "100"}}));
  ASSERT_TRUE(found) << found.error().render();
  EXPECT_EQ(*found, (LinuxGraphicalSession{":1", auth, std::nullopt}));
}

// No server runs on :7, so the first candidate wins: Xorg on :0 rather than Xvfb on :3.
TEST_F(DiscoveryTest, UnservedLogindDisplayTakesTheFirstServer) {
  proc.add_process("200", kXorg, {kXorg, ":0", "-auth", auth});
  proc.add_process("250", "/usr/bin/Xvfb", {"Xvfb", ":3", "-auth", auth});
  auto found = discover_graphical_session(
      sources({{kSeat, "c1"}, {prop("c1", "Type"), "x11"}, {prop("c1", "Display"), ":7"}}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->display, ":0");
}

// A process's exe link gains a " (deleted)" suffix once its binary file is replaced, and both Xorg
// and Xvfb must still be recognised.
TEST_F(DiscoveryTest, ServerWhoseBinaryWasReplacedByAnUpdateIsStillFound) {
  proc.add_process("200", "/usr/lib/xorg/Xorg (deleted)", {kXorg, ":0", "-auth", auth});
  proc.add_process("201", "/usr/bin/Xvfb (deleted)", {"Xvfb", ":1", "-auth", auth});
  auto found = discover_graphical_session(
      sources({{kSeat, "c1"}, {prop("c1", "Type"), "x11"}, {prop("c1", "Display"), ":0"}}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->display, ":0");
}

// With loginctl absent and only vt7 on the command line, the display comes from the X11 socket
// among process 200's socket inodes 555 and 777, where X1 gives :1.
TEST_F(DiscoveryTest, WithoutLogindTheListeningSocketNamesTheDisplay) {
  proc.add_process("200", "/usr/bin/X", {"/usr/bin/X", "-auth", auth, "vt7"}, {}, {"555", "777"});
  proc.add_unix_socket("777", "@/tmp/.X11-unix/X1a");  // not a display socket: ignored
  proc.add_unix_socket("888", "/tmp/.X11-unix/X4");    // another process's socket
  proc.add_unix_socket("777", "@/tmp/.X11-unix/X1");
  DiscoverySources missing{proc.root(), (dir.path() / "no-such-loginctl").string()};
  auto found = discover_graphical_session(missing);
  ASSERT_TRUE(found) << found.error().render();
  EXPECT_EQ(*found, (LinuxGraphicalSession{":1", auth, std::nullopt}));
}

// A missing -auth value, a relative path, a nonexistent file and a directory each disqualify their
// server, leaving no candidate at all.
TEST_F(DiscoveryTest, ServersWithoutAUsableAuthorityAreNotCandidates) {
  proc.add_process("200", kXorg, {kXorg, ":0", "-auth"});
  proc.add_process("201", kXorg, {kXorg, ":1", "-auth", "relative/auth"});
  proc.add_process("202", kXorg, {kXorg, ":2", "-auth", (dir.path() / "missing").string()});
  proc.add_process("203", kXorg, {kXorg, ":3", "-auth", dir.path().string()});  // a directory
  auto found = discover_graphical_session(sources({}));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().render(), kNoSessionMessage);
}

TEST(XorgCommandLineTest, DisplayAndAuthority) {
  struct Case {
    std::vector<std::string> cmdline;
    std::optional<std::string> socket;
    std::optional<std::string> display;
    std::optional<std::string> authority;
  };
  // A display argument beats the socket, and the first of two wins, so :2 is taken over :3 and :9.
  // The socket fills in only when there is no display argument, giving :4. No display or no
  // authority gives nothing, the first -auth wins (/a over /b), and empty pieces are skipped, so
  // "-auth", "", "/a" still yields /a.
  const Case cases[] = {
      {{"Xorg", ":1", "-auth", "/run/a", "-nolisten", "tcp"}, std::nullopt, ":1", "/run/a"},
      {{"Xorg", "-auth", "/run/a", ":2", ":3"}, ":9", ":2", "/run/a"},
      {{"Xorg", "-auth", "/run/a", "vt7"}, ":4", ":4", "/run/a"},
      {{"Xorg", "-auth", "/run/a"}, std::nullopt, std::nullopt, std::nullopt},
      {{"Xorg", ":0"}, ":0", std::nullopt, std::nullopt},
      {{"Xorg", ":0", "-auth"}, ":0", std::nullopt, std::nullopt},
      {{"Xorg", ":0", "-auth", "/a", "-auth", "/b"}, std::nullopt, ":0", "/a"},
      {{"Xorg", "", ":5", "-auth", "", "/a"}, std::nullopt, ":5", "/a"},  // empty pieces are dropped
  };
  for (const auto& c : cases) {
    auto got = xorg_display_and_authority(test::nul_joined(c.cmdline), c.socket);
    SCOPED_TRACE(c.cmdline.size());
    ASSERT_EQ(got.has_value(), c.display.has_value());
    if (got) {
      EXPECT_EQ(got->display, *c.display);
      EXPECT_EQ(got->authority, *c.authority);
    }
  }
}

TEST(EnvironmentBlockTest, FirstMatchingUtf8Entry) {
  // DISPLAYX must not match DISPLAY, and an XAUTHORITY value that isn't valid UTF-8 is passed over
  // for the later /a. The first DISPLAY wins even though it is empty.
  constexpr char kBlock[] = "DISPLAYX=:9\0XAUTHORITY=\xff\xfe\0DISPLAY=\0DISPLAY=:1\0XAUTHORITY=/a\0";
  // Subtracting one from sizeof drops only the literal's closing NUL and keeps the embedded
  // separators, which a plain char* constructor would stop at.
  std::string block(kBlock, sizeof kBlock - 1);
  EXPECT_EQ(environment_value(block, "DISPLAY"), "");
  EXPECT_EQ(environment_value(block, "XAUTHORITY"), "/a");
  EXPECT_EQ(environment_value(block, "HOME"), std::nullopt);
  EXPECT_EQ(environment_value("", "HOME"), std::nullopt);
}

// Only targets of the form socket:[digits] with at least one digit count; an empty, non-numeric or
// non-socket target is skipped. A pid with no fd directory gives an empty set.
TEST(SocketInodesTest, OnlyWellFormedSocketLinks) {
  TempDir dir;
  auto fd = dir.path() / "42" / "fd";
  std::filesystem::create_directories(fd);
  std::filesystem::create_symlink("socket:[1234]", fd / "3");
  std::filesystem::create_symlink("socket:[]", fd / "4");
  std::filesystem::create_symlink("socket:[12a4]", fd / "5");
  std::filesystem::create_symlink("/dev/null", fd / "6");
  std::filesystem::create_symlink("socket:[9]", fd / "7");  // the shortest accepted form
  std::filesystem::create_symlink("pipe:[5678]", fd / "8");
  EXPECT_EQ(process_socket_inodes(dir.path(), "42"), (std::set<std::string>{"1234", "9"}));
  EXPECT_TRUE(process_socket_inodes(dir.path(), "43").empty());
}

TEST(LoginctlValueTest, TrimmedOutputOrNothing) {
  TempDir dir;
  // Rewrites one script path for each case and makes it executable.
  auto script = [&](const std::string& body) {
    auto path = dir.path() / "cmd";
    std::filesystem::remove(path);
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  };
  // Output is trimmed, and the program gets exactly four arguments, with an empty one kept in
  // place. Whitespace-only output, a nonzero exit even after printing, and output that isn't valid
  // UTF-8 all give nullopt. Stderr is ignored, and a program that cannot be run gives nullopt too.
  EXPECT_EQ(command_value(script("printf '  c2 \\n'"), "a", "b", "c", "d"), "c2");
  EXPECT_EQ(command_value(script("echo \"$1|$2|$3|$4\""), "a", "b c", "", "d"), "a|b c||d");
  EXPECT_EQ(command_value(script("printf '   \\n'"), "a", "b", "c", "d"), std::nullopt);
  EXPECT_EQ(command_value(script("echo c2; exit 3"), "a", "b", "c", "d"), std::nullopt);
  EXPECT_EQ(command_value(script("printf '\\377'"), "a", "b", "c", "d"), std::nullopt);
  EXPECT_EQ(command_value(script("echo oops >&2; echo c3"), "a", "b", "c", "d"), "c3");
  EXPECT_EQ(command_value((dir.path() / "absent").string(), "a", "b", "c", "d"), std::nullopt);
}

}  // namespace
}  // namespace zarn::desktop_session::discovery
