// The Debian package built from this tree: its contents and control data, then a real
// install and purge on this machine (no running systemd here, so the maintainer scripts must
// cope without it).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "integration/service/service_test_support.hpp"
#include "support/process.hpp"

namespace zarn::service {
namespace {

namespace fs = std::filesystem;
using zarn::test::run_command;

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The Debian packages that ship the executable's NEEDED libraries, from objdump and dpkg -S.
std::vector<std::string> packages_of_needed_libraries(const fs::path& binary) {
  std::vector<std::string> packages;
  auto headers = run_command({"objdump", "-p", binary.string()});
  std::istringstream lines(headers.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    std::string soname;
    if (!(fields >> key >> soname) || key != "NEEDED") continue;
    auto owners = run_command({"dpkg", "-S", "*/" + soname});
    std::istringstream owner_lines(owners.output);
    for (std::string owner; std::getline(owner_lines, owner);) {
      if (!owner.ends_with("/x86_64-linux-gnu/" + soname)) continue;
      std::string package = owner.substr(0, owner.find_first_of(":,"));
      if (std::find(packages.begin(), packages.end(), package) == packages.end()) packages.push_back(package);
      break;
    }
  }
  return packages;
}

class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    output_ = new test::TempDir("package");
    const fs::path build = ZARN_BINARY_DIR;
    auto built = run_command({"cpack", "-G", "DEB", "--config", (build / "CPackConfig.cmake").string(), "-B",
                              output_->path().string()});
    cpack_output_ = built.output;
    for (const auto& entry : fs::directory_iterator(output_->path())) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
  }
  static void TearDownTestSuite() {
    delete output_;
    output_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(deb_.empty()) << "cpack built no package:\n" << cpack_output_; }

  static inline test::TempDir* output_ = nullptr;
  static inline fs::path deb_;
  static inline std::string cpack_output_;
};

TEST_F(DebianPackage, HoldsTheAgentUnitAndAutostartEntry) {
  EXPECT_EQ(deb_.filename().string().rfind("zarnsupport-host-agent_", 0), 0U) << deb_;
  auto contents = run_command({"dpkg-deb", "-c", deb_.string()});
  ASSERT_EQ(contents.exit_status, 0);
  for (const char* path : {"-rwxr-xr-x root/root", "./opt/zarnsupport-host-agent/ZarnHostAgent-Linux",
                           "./lib/systemd/system/zarnsupport-host-agent.service",
                           "./opt/zarnsupport-host-agent/etc/xdg/autostart/zarnsupport-host-agent-autostart.desktop"}) {
    EXPECT_NE(contents.output.find(path), std::string::npos) << path << "\n" << contents.output;
  }

  auto info = run_command({"dpkg-deb", "-I", deb_.string()});
  ASSERT_EQ(info.exit_status, 0);
  for (const char* field : {"Package: zarnsupport-host-agent", "Architecture: amd64", "gstreamer1.0-plugins-bad",
                            "gstreamer1.0-nice", "postinst", "prerm", "postrm"}) {
    EXPECT_NE(info.output.find(field), std::string::npos) << field << "\n" << info.output;
  }
  // Every shared library the executable needs comes from a package the .deb depends on.
  const auto depends = info.output.substr(info.output.find("Depends:"));
  for (const std::string& package : packages_of_needed_libraries(test::agent_binary())) {
    EXPECT_NE(depends.find(" " + package), std::string::npos) << package << "\n" << info.output;
  }

  auto unit = run_command({"dpkg-deb", "--fsys-tarfile", deb_.string()});
  ASSERT_EQ(unit.exit_status, 0);
  EXPECT_NE(unit.output.find("ExecStart=/opt/zarnsupport-host-agent/ZarnHostAgent-Linux --service"),
            std::string::npos);
}

TEST_F(DebianPackage, InstallsAndPurgesWithoutARunningSystemd) {
  if (::geteuid() != 0) {
    if (in_ci()) FAIL() << "installing a package needs root";
    GTEST_SKIP() << "installing a package needs root";
  }
  auto installed = run_command({"dpkg", "-i", deb_.string()});
  ASSERT_EQ(installed.exit_status, 0) << installed.output;
  EXPECT_TRUE(fs::exists("/opt/zarnsupport-host-agent/ZarnHostAgent-Linux"));
  EXPECT_TRUE(fs::exists("/lib/systemd/system/zarnsupport-host-agent.service"));
  auto status = run_command({"dpkg-query", "-W", "-f=${Status}", "zarnsupport-host-agent"});
  EXPECT_EQ(status.output, "install ok installed");

  auto purged = run_command({"dpkg", "--purge", "zarnsupport-host-agent"});
  ASSERT_EQ(purged.exit_status, 0) << purged.output;
  EXPECT_FALSE(fs::exists("/opt/zarnsupport-host-agent/ZarnHostAgent-Linux"));
  EXPECT_FALSE(fs::exists("/lib/systemd/system/zarnsupport-host-agent.service"));
  EXPECT_FALSE(fs::exists("/etc/systemd/system/multi-user.target.wants/zarnsupport-host-agent.service"));
  EXPECT_FALSE(fs::exists("/var/lib/zarnsupport-host-agent"));
}

}  // namespace
}  // namespace zarn::service
