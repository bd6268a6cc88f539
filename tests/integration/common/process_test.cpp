// Programs started for real: the status text of a run, and what a detached runtime inherits.
#include "common/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace zarn {
namespace {

TEST(RunProgram, StatusTexts) {
  struct Case {
    std::string script;
    std::string describe;
  };
  for (const auto& c : std::vector<Case>{{"exit 0", "exit status: 0"},
                                         {"exit 3", "exit status: 3"},
                                         {"kill -9 $$", "signal: 9 (SIGKILL)"},
                                         {"kill -15 $$", "signal: 15 (SIGTERM)"}}) {
    auto exit = run_program({"sh", "-c", c.script});
    ASSERT_TRUE(exit) << c.script;
    EXPECT_EQ(exit->text(), c.describe) << c.script;
  }
  auto missing = run_program({"zarn-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to start zarn-no-such-program");
}

TEST(RunCapturingOutput, KeepsStandardOutputAndTheStatus) {
  auto output = run_capturing_output({"sh", "-c", "echo out; echo err >&2; exit 4"});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "out\n");
  EXPECT_EQ(output->exit.exit_code(), 4);
  EXPECT_FALSE(output->exit.success());
  auto missing = run_capturing_output({"zarn-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(RunWithEnvironment, ChangesOnlyTheChildsEnvironment) {
  ::setenv("ZARN_PROCESS_TEST_DROP", "set", 1);
  auto status = run_with_environment(
      {"sh", "-c", R"(test "$ZARN_PROCESS_TEST_ADD" = added && test -z "${ZARN_PROCESS_TEST_DROP+x}")"},
      {{"ZARN_PROCESS_TEST_ADD", "added"}, {"ZARN_PROCESS_TEST_DROP", std::nullopt}});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text();
  EXPECT_STREQ(::getenv("ZARN_PROCESS_TEST_DROP"), "set");
  ::unsetenv("ZARN_PROCESS_TEST_DROP");
}

// The descriptors a listing of /proc/<pid>/fd names.
std::vector<int> listed_descriptors(const std::string& listing) {
  std::vector<int> fds;
  std::istringstream in(listing);
  for (std::string fd; in >> fd;) fds.push_back(std::stoi(fd));
  return fds;
}

TEST(RunProgram, ChildrenInheritNoDescriptorButTheStandardOnes) {
  // The root service runs loginctl, xset, systemctl and dpkg while it holds its listener, its
  // control connections and its WebSocket: opened the way Asio and libcurl open them, without
  // close-on-exec.
  test::TempDir dir("inherit");
  const int file = ::open("/dev/null", O_RDONLY);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::vector<int> ours = {file, listener, pair[0], pair[1]};

  // ls's own descriptors: the three standard ones and the directory it reads.
  auto captured = run_capturing_output({"ls", "/proc/self/fd"});
  ASSERT_TRUE(captured) << captured.error().render();
  std::vector<std::string> listings = {captured->standard_output};

  const auto out = dir.path() / "fds";
  auto ran = run_program({"sh", "-c", "ls /proc/self/fd > '" + out.string() + "'"});
  ASSERT_TRUE(ran && ran->success());
  listings.push_back(test::read_text(out));
  auto with_env = run_with_environment({"sh", "-c", "ls /proc/self/fd > '" + out.string() + "'"}, {{"X", "1"}});
  ASSERT_TRUE(with_env && with_env->success());
  listings.push_back(test::read_text(out));

  for (const int fd : ours) ::close(fd);
  for (const std::string& listing : listings) {
    const std::vector<int> fds = listed_descriptors(listing);
    EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3})) << listing;
  }
}

TEST(LaunchDetached, TheRuntimeInheritsNoDescriptorsButTheStandardOnes) {
  // The desktop application launches the runtime while it holds its own listener; a runtime that
  // kept it would block the next application instance from binding its port.
  test::TempDir dir("detached");
  const int inherited = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(inherited, 3);
  const auto out = dir.path() / "fds";
  const std::string script = "ls /proc/$$/fd > fds.tmp; mv fds.tmp fds";
  auto launched = launch_detached("/bin/sh", {"-c", script}, dir.path());
  ::close(inherited);
  ASSERT_TRUE(launched);
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(out); }, std::chrono::seconds(10)));
  // sh's own standard streams, plus the descriptor ls opens to read the directory.
  std::vector<std::string> fds;
  std::istringstream listing(test::read_text(out));
  for (std::string fd; listing >> fd;) fds.push_back(fd);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(inherited)), 0) << test::read_text(out);
  EXPECT_LE(fds.size(), 4U) << test::read_text(out);
}

TEST(LaunchDetached, AProgramThatCannotStartIsReported) {
  test::TempDir dir("detached-missing");
  auto launched = launch_detached(dir.path() / "missing", {}, dir.path());
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace zarn
