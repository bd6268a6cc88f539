// The whole update path for real: a package of this tree built with a higher version and
// published on the development control plane (HTTPS, test CA), then check, download with
// progress, digest verification and `dpkg -i` through UpdateTasks, as the window will drive it.
// Installs into this machine's package database, so it runs alone and purges the package after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "integration/updater/update_test_support.hpp"
#include "support/process.hpp"

namespace zarn::updater::test {
namespace {

namespace fs = std::filesystem;
using zarn::test::DevControlPlane;
using zarn::test::run_command;

constexpr const char* kPackage = "zarnsupport-host-agent";
constexpr const char* kInstalledVersion = "0.1.18";
constexpr const char* kReleaseVersion = "0.1.19";

// The installed version, or "not installed".
std::string installed_version() {
  auto query = run_command({"dpkg-query", "-W", "-f=${Status} ${Version}", kPackage});
  const std::string installed = "install ok installed ";
  if (query.exit_status != 0 || query.output.rfind(installed, 0) != 0) return "not installed";
  return query.output.substr(installed.size());
}

// The same package with another version in its control file, repacked without compression.
fs::path repack_with_version(const fs::path& deb, const std::string& version, const fs::path& dir) {
  const fs::path tree = dir / "tree";
  if (run_command({"dpkg-deb", "-R", deb.string(), tree.string()}).exit_status != 0) return {};
  const fs::path control = tree / "DEBIAN" / "control";
  std::ifstream in(control);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const std::string field = "Version: ";
  std::size_t at = text.find("\n" + field);
  if (at == std::string::npos) return {};
  at += 1 + field.size();
  text.replace(at, text.find('\n', at) - at, version);
  std::ofstream(control, std::ios::trunc) << text;
  const fs::path out = dir / ("baseline_" + version + ".deb");
  if (run_command({"dpkg-deb", "-Znone", "-b", tree.string(), out.string()}).exit_status != 0) return {};
  return out;
}

// Purges the package when the test ends, however it ends.
struct PurgeAfter {
  ~PurgeAfter() {
    auto purged = run_command({"dpkg", "--purge", kPackage});
    EXPECT_EQ(purged.exit_status, 0) << purged.output;
  }
};

class UpdateInstall : public ::testing::Test, protected UpdaterFixture {
 protected:
  // One package build for the whole binary: cpack of this build tree, with the release version;
  // the version "already installed" is the same package relabelled.
  static void SetUpTestSuite() {
    output_ = new fs::path(fs::temp_directory_path() / ("zarn-update-package-" + std::to_string(::getpid())));
    fs::create_directories(*output_);
    auto built = run_command({"cpack", "-G", "DEB", "--config", std::string(ZARN_BINARY_DIR) + "/CPackConfig.cmake", "-B",
                              output_->string(), "-R", kReleaseVersion});
    cpack_output_ = built.output;
    for (const auto& entry : fs::directory_iterator(*output_)) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    if (!deb_.empty()) baseline_ = repack_with_version(deb_, kInstalledVersion, *output_);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*output_);
    delete output_;
    output_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(deb_.empty()) << "cpack built no package:\n" << cpack_output_;
    ASSERT_FALSE(baseline_.empty()) << "could not repack " << deb_;
  }

  static inline fs::path* output_ = nullptr;
  static inline fs::path deb_;
  static inline fs::path baseline_;
  static inline std::string cpack_output_;
};

TEST_F(UpdateInstall, CheckDownloadVerifyAndInstallAPublishedRelease) {
  if (::geteuid() != 0) {
    if (running_in_ci()) FAIL() << "installing a package needs root";
    GTEST_SKIP() << "installing a package needs root (dpkg -i runs directly only for root; pkexec would prompt)";
  }
  auto control = run_command({"dpkg-deb", "-f", deb_.string(), "Version"});
  ASSERT_EQ(control.output, std::string(kReleaseVersion) + "\n");

  DevControlPlane plane(DevControlPlane::Options{.tls = true, .data_file = {}});
  ScopedEnv trust("SSL_CERT_FILE", plane.ca_file());
  std::ifstream in(deb_, std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(in)), {});
  auto published = plane.publish_release(package, kReleaseVersion);

  PurgeAfter purge;
  auto baseline = run_command({"dpkg", "-i", baseline_.string()});
  ASSERT_EQ(baseline.exit_status, 0) << baseline.output;
  const std::string before = installed_version();
  EXPECT_EQ(before, kInstalledVersion);

  UpdateEvents events;
  UpdateTasks tasks(pool_.get_executor(), events.sender());
  tasks.start_check(plane.base_url());
  auto checked = events.wait_for<agent::events::UpdateCheckFinished>();
  ASSERT_TRUE(checked.has_value());
  ASSERT_TRUE(checked->result.ok()) << checked->result.error().render();
  ASSERT_TRUE(checked->result->available.has_value());
  const agent::UpdateAvailable offered = *checked->result->available;
  EXPECT_EQ(offered.version, kReleaseVersion);
  EXPECT_EQ(offered.sha256, published.sha256);

  tasks.start_download({offered.download_url, offered.sha256, offered.format, offered.signature});
  auto installed = events.wait_for<agent::events::UpdateInstalled>(std::chrono::minutes(3));
  auto downloaded = events.wait_for<agent::events::UpdateDownloaded>(std::chrono::seconds(0));
  ASSERT_TRUE(downloaded.has_value());
  ASSERT_TRUE(downloaded->result.ok()) << downloaded->result.error().render();
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(installed->result.ok()) << installed->result.error().render();

  const std::vector<float> progress = events.progress();
  ASSERT_GE(progress.size(), 2U);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 1.0F);
  EXPECT_LE(progress.size(), 102U);  // whole-percent steps only

  // The verified file stays where it was downloaded.
  EXPECT_EQ(downloaded->result->filename(), "zarnsupport-host-agent-update.deb");
  EXPECT_TRUE(fs::exists(*downloaded->result));
  const std::string after = installed_version();
  EXPECT_EQ(after, kReleaseVersion);
  EXPECT_TRUE(fs::exists("/opt/zarnsupport-host-agent/ZarnHostAgent-Linux"));
  std::cout << "offered v" << offered.version << " sha256 " << offered.sha256.value_or("") << "\n"
            << "downloaded " << package.size() << " bytes to " << downloaded->result->string() << " with "
            << progress.size() << " progress events\n"
            << "dpkg version of " << kPackage << ": before " << before << ", after " << after << "\n";
}

}  // namespace
}  // namespace zarn::updater::test
