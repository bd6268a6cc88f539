// The runtime lifecycle calls. Per-user mode for real (copy, autostart entry, launch of the
// built agent with --service, stop over the control channel, removal) on a private home; the
// package branch against fake systemctl/pkexec scripts on PATH, since systemd, polkit and dpkg
// cannot be driven here.
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "integration/service/service_test_support.hpp"
#include "support/ci_rule.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "service/autostart_entry.hpp"
#include "service/control_client.hpp"
#include "service/managed_service.hpp"
#include "agent/config/uninstall.hpp"

namespace zarn::service {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using ::zarn::test::ScopedEnv;

ServiceLifecycle lifecycle_in(const fs::path& root) {
  ServiceLifecycle lifecycle;
  lifecycle.layout.unit_file = root / "lib/systemd/system/zarnsupport-host-agent.service";
  lifecycle.layout.packaged_prefix = root / "opt/zarnsupport-host-agent";
  lifecycle.layout.packaged_executable = root / "opt/zarnsupport-host-agent/ZarnHostAgent-Linux";
  lifecycle.layout.packaged_autostart =
      root / "opt/zarnsupport-host-agent/etc/xdg/autostart/zarnsupport-host-agent-autostart.desktop";
  lifecycle.current_executable = [] { return Result<fs::path>(test::agent_binary()); };
  return lifecycle;
}

class PerUserLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(test::agent_binary())) {
      ZARN_REQUIRE_IN_CI_OR_SKIP("agent not built: build ZarnHostAgent-Linux first");
    }
    // A home whose path needs quoting in the Exec line.
    home_ = root_.path() / "home dir/$user";
    fs::create_directories(home_);
    env_.set("HOME", home_.string());
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    env_.set("XDG_DATA_HOME", std::nullopt);
    env_.set("ZARN_AGENT_HOME", std::nullopt);
    env_.set("ZARN_AGENT_CONFIG_PATH", std::nullopt);
    env_.set("TEMP", std::nullopt);
    env_.set("ZARN_SERVICE_CONTROL_PORT", std::to_string(test::free_port()));
    data_dir_ = home_ / ".local/share/ZarnSupport/HostAgent";
  }
  void TearDown() override {
    // Whatever happened, leave no runtime behind.
    if (is_runtime_answer(query_service_state())) (void)send_service_control_command(StopCommand{});
  }

  TempDir root_{"lifecycle"};
  ScopedEnv env_;
  fs::path home_;
  fs::path data_dir_;
};

TEST_F(PerUserLifecycle, StartStopAndUninstall) {
  const ServiceLifecycle lifecycle = lifecycle_in(root_.path());
  EXPECT_EQ(query_managed_service_state(lifecycle), ManagedServiceState::NotInstalled);
  test::write_enrolled_config(data_dir_ / "zarn_agent_config.json");

  ASSERT_TRUE(start_managed_service(lifecycle));
  EXPECT_EQ(query_managed_service_state(lifecycle), ManagedServiceState::Running);
  const fs::path installed = data_dir_ / "ZarnHostAgent-Linux";
  struct stat info {};
  ASSERT_EQ(::stat(installed.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755U);
  EXPECT_EQ(fs::file_size(installed), fs::file_size(test::agent_binary()));
  const fs::path entry = home_ / ".config/autostart/com.brimvak.zarnsupport.host-agent.desktop";
  EXPECT_EQ(test::read_text(entry),
            linux_autostart_entry_text(installed, data_dir_ / "zarn_agent_config.json"));
  EXPECT_NE(test::read_text(entry).find("\\$user"), std::string::npos);

  // A runtime already answers: the entry is refreshed, nothing else is launched.
  fs::remove(entry);
  ASSERT_TRUE(start_managed_service(lifecycle));
  EXPECT_TRUE(fs::exists(entry));
  const std::string log = test::read_text(data_dir_ / "zarn_host_agent_runtime.log");
  EXPECT_EQ(test::count_occurrences(log, "dispatcher starting for ZarnSupportHostAgent"), 1U) << log;

  ASSERT_TRUE(stop_managed_service(lifecycle));
  EXPECT_FALSE(is_runtime_answer(query_service_state()));
  EXPECT_EQ(query_managed_service_state(lifecycle), ManagedServiceState::Stopped);
  // Stopping what is not running is fine.
  EXPECT_TRUE(stop_managed_service(lifecycle));

  agent::Args args;
  ASSERT_TRUE(agent::uninstall_host_agent(args, lifecycle));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(data_dir_));
  EXPECT_EQ(query_managed_service_state(lifecycle), ManagedServiceState::NotInstalled);
}

TEST_F(PerUserLifecycle, ARuntimeThatNeverAnswersTimesOut) {
  ServiceLifecycle lifecycle = lifecycle_in(root_.path());
  lifecycle.wait_limit = std::chrono::milliseconds(600);
  // A program that exits without ever serving the control channel. (An unenrolled agent is not
  // one: it answers for the moment between opening its channel and giving up.)
  const fs::path silent = root_.path() / "silent-runtime";
  test::write_text(silent, "#!/bin/sh\nexit 0\n");
  fs::permissions(silent, fs::perms(0755));
  lifecycle.current_executable = [silent] { return Result<fs::path>(silent); };
  auto started = start_managed_service(lifecycle);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Timed out waiting for Linux host-agent background process to start");
}

// Only a refused connection means no runtime runs: one that holds the port and does not answer
// in time (a busy one) is unknown, so a window keeps what it knew instead of showing a stop.
TEST_F(PerUserLifecycle, ARuntimeThatDoesNotAnswerInTimeIsNotAStoppedOne) {
  const ServiceLifecycle lifecycle = lifecycle_in(root_.path());
  test::write_text(home_ / ".config/autostart/com.brimvak.zarnsupport.host-agent.desktop", "[Desktop Entry]\n");
  EXPECT_EQ(observe_managed_service_state(lifecycle), ManagedServiceState::Stopped);  // refused
  const auto port = static_cast<std::uint16_t>(std::stoi(std::getenv("ZARN_SERVICE_CONTROL_PORT")));
  test::SilentListener silent(port);
  ASSERT_TRUE(silent.listening());
  EXPECT_EQ(observe_managed_service_state(lifecycle), std::nullopt);
  EXPECT_EQ(query_managed_service_state(lifecycle), ManagedServiceState::Unknown);
}

TEST_F(PerUserLifecycle, UninstallKeepsTheUsersFilesWhenTheDataDirectoryIsTheCurrentOne) {
  const ServiceLifecycle lifecycle = lifecycle_in(root_.path());
  const fs::path work = root_.path() / "work";
  fs::create_directories(work);
  test::write_text(work / "notes.txt", "mine");
  test::write_text(work / "zarn_agent_config.json", "{}");
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  env_.set("ZARN_AGENT_HOME", "");
  auto removed = uninstall_managed_service(lifecycle);
  fs::current_path(previous);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(fs::exists(work / "notes.txt"));
  EXPECT_FALSE(fs::exists(work / "zarn_agent_config.json"));
}

TEST_F(PerUserLifecycle, UninstallWithoutAHomeKeepsTheFilesBesideTheExecutable) {
  // With no ZARN_AGENT_HOME, XDG_DATA_HOME or HOME (env -i, some cron jobs) the data directory
  // falls back to the executable's own folder, which holds other programs' files too.
  const fs::path bin = root_.path() / "usr-local-bin";
  fs::create_directories(bin);
  fs::copy_file(test::agent_binary(), bin / "ZarnHostAgent-Linux");
  fs::permissions(bin / "ZarnHostAgent-Linux", fs::perms(0755));
  test::write_text(bin / "other-tool", "keep me");
  test::write_text(bin / "zarn_agent_config.json", "{}");
  auto result = ::zarn::test::run_command({(bin / "ZarnHostAgent-Linux").string(), "--uninstall"},
                                  {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
                                   {"XDG_CONFIG_HOME", std::nullopt}, {"ZARN_AGENT_HOME", std::nullopt}});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(fs::exists(bin / "other-tool"));
  EXPECT_FALSE(fs::exists(bin / "zarn_agent_config.json"));
}

// Fake systemctl and pkexec: each records its arguments and exits with the status given in
// FAKE_SYSTEMCTL_EXIT / FAKE_PKEXEC_EXIT.
class PackagedLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = root_.path() / "bin";
    for (const char* name : {"systemctl", "pkexec"}) {
      std::string upper = name;
      for (auto& c : upper) c = static_cast<char>(std::toupper(c));
      test::write_text(bin_ / name, "#!/bin/sh\necho \"$@\" >> \"" + (root_.path() / "calls").string() +
                                        "\"\nexit \"${FAKE_" + upper + "_EXIT:-0}\"\n");
      fs::permissions(bin_ / name, fs::perms(0755));
    }
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    env_.set("ZARN_SERVICE_CONTROL_PORT", std::to_string(test::free_port()));
    lifecycle_ = lifecycle_in(root_.path());
    lifecycle_.wait_limit = std::chrono::milliseconds(500);
    test::write_text(lifecycle_.layout.unit_file, "[Unit]\n");
  }
  std::string calls() { return test::read_text(root_.path() / "calls"); }

  TempDir root_{"packaged"};
  ScopedEnv env_;
  fs::path bin_;
  ServiceLifecycle lifecycle_;
};

TEST_F(PackagedLifecycle, StateComesFromSystemctl) {
  env_.set("FAKE_SYSTEMCTL_EXIT", "0");
  EXPECT_EQ(query_managed_service_state(lifecycle_), ManagedServiceState::Running);
  env_.set("FAKE_SYSTEMCTL_EXIT", "3");
  EXPECT_EQ(query_managed_service_state(lifecycle_), ManagedServiceState::Stopped);
  EXPECT_EQ(calls(), "is-active --quiet zarnsupport-host-agent.service\n"
                     "is-active --quiet zarnsupport-host-agent.service\n");
  env_.set("PATH", (root_.path() / "empty").string());
  EXPECT_EQ(query_managed_service_state(lifecycle_), ManagedServiceState::Unknown);
}

TEST_F(PackagedLifecycle, StartAndStopGoThroughThePrivilegePrompt) {
  env_.set("FAKE_PKEXEC_EXIT", "1");
  auto refused = start_managed_service(lifecycle_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().render(), "systemctl start exited with exit status: 1");

  env_.set("FAKE_PKEXEC_EXIT", "0");
  env_.set("FAKE_SYSTEMCTL_EXIT", "3");
  EXPECT_TRUE(stop_managed_service(lifecycle_));
  EXPECT_EQ(calls(), "systemctl start zarnsupport-host-agent.service\n"
                     "systemctl stop zarnsupport-host-agent.service\n"
                     "is-active --quiet zarnsupport-host-agent.service\n");

  env_.set("PATH", (root_.path() / "empty").string());
  auto missing = stop_managed_service(lifecycle_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to request Linux system-service stop");
}

TEST_F(PackagedLifecycle, PackageRemovalReportsACancelledPrompt) {
  test::write_text(lifecycle_.layout.packaged_executable, "binary");
  env_.set("FAKE_PKEXEC_EXIT", "126");
  auto cancelled = uninstall_managed_service(lifecycle_);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().render(),
            "Linux package removal was cancelled or failed with exit code 126. The Host Agent is still installed.");
  env_.set("FAKE_PKEXEC_EXIT", "0");
  EXPECT_TRUE(uninstall_managed_service(lifecycle_));
  EXPECT_EQ(calls(), "dpkg --purge zarnsupport-host-agent\ndpkg --purge zarnsupport-host-agent\n");
}

}  // namespace
}  // namespace zarn::service
