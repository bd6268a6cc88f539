#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "updater/release_signature.hpp"
#include "updater/staged_package.hpp"

namespace zarn::updater {

// The hidden command of this program that pkexec runs as root:
//   <program> --install-update --sha256 <hex> [--signature <base64>] dpkg -i <package>
// It copies the package into a directory only root can change, checks the copy's SHA-256 (and
// signature, when this build has a release key), runs "dpkg -i" on the copy and ends with dpkg's
// status, so the approval prompt still shows "dpkg -i <package>" and what dpkg installs is what
// was verified, even if the downloaded file changes while the prompt is open.
inline constexpr std::string_view kInstallUpdateCommand = "--install-update";

// Exit statuses of that command besides dpkg's own (0, 1, 2) and pkexec's (126, 127).
inline constexpr int kInstallUsageExit = 64;
inline constexpr int kInstallChecksumExit = 65;
inline constexpr int kInstallSignatureExit = 66;
inline constexpr int kInstallStagingExit = 67;

// Where root stages a package: sticky, so no user can rename or remove root's private directory.
inline const std::filesystem::path kStagingParent = "/tmp";
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} * 1024 * 1024;

// The account name of the process's (effective) user, or "Unknown" when it has none.
std::string process_login_name();

// This program's own executable (what pkexec is asked to run), or an empty path.
std::filesystem::path own_executable();

// The installer's argv for `package`: "dpkg -i <package>" for root (compared without letter
// case; root stages and verifies in-process first), otherwise the hidden command above behind
// "pkexec", run from `program`, so the desktop asks for administrator approval.
std::vector<std::string> package_install_command(std::string_view login_name, const std::filesystem::path& package,
                                                 const PackageExpectation& expected,
                                                 const std::filesystem::path& program);

// Runs an installer command from package_install_command and words its outcome as
// install_update_package does.
Status run_package_install(const std::vector<std::string>& argv);

struct InstallOptions {
  std::string login_name;              // empty: process_login_name()
  std::filesystem::path program;       // empty: own_executable()
  const ReleaseKey* release_key = nullptr;  // checked by root's in-process staging
  std::filesystem::path staging_parent = kStagingParent;
};

// Installs a verified package with the system package manager as the running user requires,
// standard streams inherited, and waits for it (which may be as long as the approval prompt stays
// open). The bytes installed are checked again against `expected` by the privileged side.
// Errors: "Failed to execute dpkg: {}" / "Failed to execute pkexec dpkg: {}" when the program
// cannot start, "Integrity error: ..." when the package no longer matches, "Linux package
// installation failed with exit code {}" (a code, or "unknown" after a signal) otherwise.
// Blocking; run it on a blocking-pool thread.
Status install_update_package(const std::filesystem::path& package, const PackageExpectation& expected,
                              const InstallOptions& options);

// The hidden command's body, given the arguments after the program name; returns the process's
// exit status (dpkg's, or one of the codes above) and writes its reason to standard error. A
// dpkg ended by a signal ends this process by the same signal. `key` is the build's release key.
int run_install_update_command(const std::vector<std::string>& args, const ReleaseKey* key,
                               const std::filesystem::path& staging_parent = kStagingParent);

}  // namespace zarn::updater
