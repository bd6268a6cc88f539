#include "modes/run_modes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace zarn::modes {
namespace {

const std::string kBinary = ZARN_BINARY_DIR "/src/ZarnHostAgent-Linux";

TEST(RunModes, FirstMatchingFlagWins) {
  struct Case {
    bool service, uninstall, managed_worker, console, non_interactive;
    RunMode expected;
  };
  const Case cases[] = {
      {true, true, false, false, false, RunMode::Service},
      {false, true, false, true, false, RunMode::Uninstall},
      {false, false, true, true, false, RunMode::ManagedWorker},
      {false, false, false, false, true, RunMode::Console},
      {false, false, false, true, false, RunMode::Console},
      {false, false, false, false, false, RunMode::Desktop},
  };
  for (const auto& c : cases) {
    agent::Args args;
    args.service = c.service;
    args.uninstall = c.uninstall;
    args.managed_worker = c.managed_worker;
    args.console = c.console;
    args.non_interactive = c.non_interactive;
    EXPECT_EQ(select_run_mode(args), c.expected);
  }
}

TEST(CommandLine, ParsesLongOptionsOnly) {
  std::vector<const char*> argv = {"agent", "--server-url", "https://cp", "--enrollment-token=tok",
                                   "--config-path", "/tmp/c.json", "--non-interactive", "--managed-worker"};
  auto parsed = agent::parse_args(static_cast<int>(argv.size()), argv.data());
  ASSERT_TRUE(parsed.args);
  EXPECT_EQ(parsed.args->server_url, "https://cp");
  EXPECT_EQ(parsed.args->enrollment_token, "tok");
  EXPECT_EQ(parsed.args->config_path, std::filesystem::path("/tmp/c.json"));
  EXPECT_TRUE(parsed.args->non_interactive);
  EXPECT_TRUE(parsed.args->managed_worker);
  EXPECT_FALSE(parsed.args->console || parsed.args->service || parsed.args->uninstall);
}

TEST(CommandLine, HelpListsTheVisibleOptionsAndBadInputFails) {
  auto help = test::run_command({kBinary, "--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* text : {"Persistent unattended remote access host agent", "Zarn Host Agent", "--server-url",
                           "SERVER_URL", "--enrollment-token", "ENROLLMENT_TOKEN", "--config-path", "CONFIG_PATH",
                           "--non-interactive", "--console", "--service", "--uninstall"}) {
    EXPECT_NE(help.output.find(text), std::string::npos) << text << "\n" << help.output;
  }
  EXPECT_EQ(help.output.find("managed-worker"), std::string::npos);
  EXPECT_EQ(help.output.find("--version"), std::string::npos);

  const std::vector<std::vector<std::string>> bad = {
      {kBinary, "--bogus"}, {kBinary, "--server-url"}, {kBinary, "-h"}, {kBinary, "stray"}};
  for (const auto& argv : bad) {
    auto result = test::run_command(argv);
    EXPECT_NE(result.exit_status, 0) << argv.back();
    EXPECT_TRUE(result.output.empty()) << argv.back();  // errors go to standard error
  }
}

}  // namespace
}  // namespace zarn::modes
