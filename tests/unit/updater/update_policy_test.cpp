// The pure policies around the I/O: check schedule, progress throttling, digest comparison,
// installer command.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/clock.hpp"
#include "updater/check_schedule.hpp"
#include "updater/package_install.hpp"
#include "updater/progress_throttle.hpp"
#include "updater/sha256_digest.hpp"

namespace zarn::updater {
namespace {

using namespace std::chrono_literals;

TEST(UpdateCheckSchedule, AtStartThenEverySixHours) {
  ManualClock clock;
  EXPECT_TRUE(update_check_due(std::nullopt, clock.steady_now()));
  auto started = clock.steady_now();
  EXPECT_FALSE(update_check_due(started, clock.steady_now()));
  clock.advance(6h - 1ns);
  EXPECT_FALSE(update_check_due(started, clock.steady_now()));
  clock.advance(1ns);
  EXPECT_TRUE(update_check_due(started, clock.steady_now()));
  clock.advance(100h);
  EXPECT_TRUE(update_check_due(started, clock.steady_now()));
}

TEST(UpdateCheckSchedule, FourChecksInADayOfFrames) {
  ManualClock clock;
  std::optional<std::chrono::steady_clock::time_point> last;
  int checks = 0;
  // One frame every 500 ms for 24 hours.
  for (int frame = 0; frame < 24 * 3600 * 2; ++frame) {
    if (update_check_due(last, clock.steady_now())) {
      last = clock.steady_now();
      ++checks;
    }
    clock.advance(500ms);
  }
  EXPECT_EQ(checks, 4);
}

TEST(ProgressThrottle, WholePercentStepsAndOneFinalReport) {
  ProgressThrottle throttle;
  std::vector<float> reported;
  for (int piece = 1; piece <= 10000; ++piece) {
    float fraction = static_cast<float>(piece) / 10000.0F;
    if (throttle.should_report(fraction)) reported.push_back(fraction);
  }
  if (throttle.should_report(1.0F)) reported.push_back(1.0F);
  EXPECT_EQ(reported.size(), 101U);  // 0 % to 100 %
  EXPECT_EQ(reported.back(), 1.0F);
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);

  ProgressThrottle unknown_length;
  EXPECT_TRUE(unknown_length.should_report(1.0F));
}

TEST(Sha256Digest, KnownVectorFedInPieces) {
  auto digest = Sha256Digest::create();
  ASSERT_TRUE(digest.ok());
  ASSERT_TRUE(digest->update("a").ok());
  ASSERT_TRUE(digest->update("").ok());
  ASSERT_TRUE(digest->update("bc").ok());
  auto hex = digest->finish_hex();
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(*hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Digest, ComparisonIgnoresLetterCaseOnly) {
  const std::string actual = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(digest_matches(actual, actual));
  EXPECT_TRUE(digest_matches("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", actual));
  EXPECT_FALSE(digest_matches(actual.substr(0, 63), actual));
  EXPECT_FALSE(digest_matches(actual + "0", actual));
  EXPECT_FALSE(digest_matches(" " + actual.substr(1), actual));
  EXPECT_FALSE(digest_matches("", actual));
}

TEST(PackageInstallCommand, DpkgForRootThePkexecHelperForEveryoneElse) {
  const std::filesystem::path deb = "/tmp/x/zarnsupport-host-agent-update.deb";
  const std::filesystem::path program = "/opt/zarnsupport-host-agent/ZarnHostAgent-Linux";
  const PackageExpectation unsigned_package{"ab12", std::nullopt};
  const PackageExpectation signed_package{"ab12", "c2ln"};
  const std::vector<std::string> direct = {"dpkg", "-i", deb.string()};
  const std::vector<std::string> approved = {"pkexec", program.string(), "--install-update", "--sha256", "ab12",
                                             "dpkg", "-i", deb.string()};
  const std::vector<std::string> approved_signed = {"pkexec", program.string(), "--install-update", "--sha256", "ab12",
                                                    "--signature", "c2ln", "dpkg", "-i", deb.string()};
  EXPECT_EQ(package_install_command("root", deb, unsigned_package, program), direct);
  EXPECT_EQ(package_install_command("ROOT", deb, signed_package, program), direct);
  EXPECT_EQ(package_install_command("alice", deb, unsigned_package, program), approved);
  EXPECT_EQ(package_install_command("alice", deb, signed_package, program), approved_signed);
  EXPECT_EQ(package_install_command("Unknown", deb, unsigned_package, program), approved);
  EXPECT_EQ(package_install_command("rootless", deb, unsigned_package, program), approved);
}

TEST(InstallUpdateCommand, AnythingButTheDocumentedFormIsRefusedBeforeAFileIsTouched) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--install-update"},
      {"--install-update", "--sha256", "ab", "dpkg", "-i"},
      {"--install-update", "--sha256", "", "dpkg", "-i", "/tmp/x.deb"},
      {"--install-update", "dpkg", "-i", "/tmp/x.deb"},
      {"--install-update", "--sha256", "ab", "dpkg", "--purge", "x"},
      {"--install-update", "--sha256", "ab", "dpkg", "-i", "/tmp/x.deb", "/tmp/y.deb"},
      {"--install-update", "--sha256", "ab", "--signature", "s", "sh", "-c", "id"},
  };
  for (const auto& args : refused) {
    EXPECT_EQ(run_install_update_command(args, nullptr, "/proc/zarn-no-such-dir"), kInstallUsageExit) << args.size();
  }
}

}  // namespace
}  // namespace zarn::updater
