#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zarn::updater {

// The account name of the process's (effective) user, or "Unknown" when it has none.
std::string process_login_name();

// The installer's argv for `package`: "dpkg -i <package>" for root (compared without letter
// case), otherwise the same behind "pkexec" so the desktop asks for administrator approval.
std::vector<std::string> package_install_command(std::string_view login_name, const std::filesystem::path& package);

// Runs an installer command from package_install_command and words its outcome as
// install_update_package does.
Status run_package_install(const std::vector<std::string>& argv);

// Installs a verified package with the system package manager as the running user requires,
// standard streams inherited, and waits for it (which may be as long as the approval prompt stays
// open). Errors: "Failed to execute dpkg: {}" / "Failed to execute pkexec dpkg: {}" when the
// program cannot start, "Linux package installation failed with exit code {}" (a code, or
// "unknown" after a signal) otherwise. Blocking; run it on a blocking-pool thread.
Status install_update_package(const std::filesystem::path& package);

}  // namespace zarn::updater
