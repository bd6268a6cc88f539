// How an installer run is reported. The approval prompt (pkexec) and a crashing package manager
// cannot be produced for real here, so stand-in programs on PATH play them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "integration/updater/update_test_support.hpp"
#include "updater/package_install.hpp"

namespace zarn::updater::test {
namespace {

namespace fs = std::filesystem;

class PackageInstallReport : public ::testing::Test, protected UpdaterFixture {
 protected:
  void SetUp() override {
    bin_ = temp_ / "bin";
    fs::create_directories(bin_);
    path_.emplace("PATH", bin_.string());
  }

  // Writes an sh script under this name, readable, writable and executable by the owner only. A
  // later call with the same name overwrites it, as ExitCodesAndSignals does with dpkg.
  void stand_in(const std::string& name, const std::string& script) {
    fs::path program = bin_ / name;
    std::ofstream(program) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  fs::path bin_;
  // Held as optional so that the PATH setting is made in SetUp, once bin_ exists.
  std::optional<ScopedEnv> path_;
};

TEST_F(PackageInstallReport, ExitCodesAndSignals) {
  const std::string package = (temp_ / "zarnsupport-host-agent-update.deb").string();
  // A cancelled or refused approval prompt: pkexec's own non-zero exit.
  stand_in("pkexec", "exit 126");
  Status cancelled = run_package_install({"pkexec", "dpkg", "-i", package});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().render(), "Linux package installation failed with exit code 126");

  stand_in("dpkg", "exit 1");
  Status failed = run_package_install({"dpkg", "-i", package});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().render(), "Linux package installation failed with exit code 1");

  stand_in("dpkg", "kill -KILL $$");
  Status killed = run_package_install({"dpkg", "-i", package});
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().render(), "Linux package installation failed with exit code unknown");
}

TEST_F(PackageInstallReport, ArgumentsReachTheProgramAsTheyAre) {
  // A path a shell would split and expand must arrive as one argument.
  const std::string package = (temp_ / "dir with space/$(touch pwned);*.deb").string();
  const fs::path seen = temp_ / "seen";
  stand_in("pkexec", "printf '%s\\n' \"$@\" > '" + seen.string() + "'");
  Status installed =
      run_package_install(package_install_command("alice", package, {"ab12", std::nullopt}, "/opt/z/agent"));
  ASSERT_TRUE(installed.ok()) << installed.error().render();
  std::ifstream in(seen);
  // Everything runs under pkexec: the agent binary with --install-update and --sha256 and the
  // digest, then dpkg -i and the package path as one line. The user name and the absent signature
  // do not appear among the arguments.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "/opt/z/agent\n--install-update\n--sha256\nab12\ndpkg\n-i\n" + package + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(PackageInstallReport, MissingProgramsAreNamed) {
  Status no_pkexec = run_package_install({"pkexec", "dpkg", "-i", "/tmp/x.deb"});
  ASSERT_FALSE(no_pkexec.ok());
  EXPECT_EQ(no_pkexec.error().render(), "Failed to execute pkexec dpkg: No such file or directory");
  Status no_dpkg = run_package_install({"dpkg", "-i", "/tmp/x.deb"});
  ASSERT_FALSE(no_dpkg.ok());
  EXPECT_EQ(no_dpkg.error().render(), "Failed to execute dpkg: No such file or directory");
}

}  // namespace
}  // namespace zarn::updater::test
