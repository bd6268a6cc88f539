#include "updater/package_install.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>

#include "common/current_user.hpp"
#include "common/process.hpp"

namespace zarn::updater {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool is_privileged_helper(const std::vector<std::string>& argv) {
  return std::find(argv.begin(), argv.end(), kInstallUpdateCommand) != argv.end();
}

// The words of the failure texts: "pkexec dpkg" or "dpkg".
std::string installer_name(const std::vector<std::string>& argv) {
  return !argv.empty() && argv[0] == "pkexec" ? "pkexec dpkg" : "dpkg";
}

std::string exit_text(const ProcessExit& exit) {
  const auto code = exit.exit_code();
  return code ? std::to_string(*code) : "unknown";
}

// Stages `package`, then runs dpkg on the staged copy: the root side of every installation.
Status install_staged(const std::filesystem::path& package, const PackageExpectation& expected, const ReleaseKey* key,
                      const std::filesystem::path& staging_parent, StagingFailure& failure) {
  auto staged = StagedPackage::create(package, expected, key, staging_parent, kMaxPackageBytes, failure);
  if (!staged) return std::move(staged).error();
  return run_package_install({"dpkg", "-i", staged->path().string()});
}

}  // namespace

std::string process_login_name() { return current_user_name().value_or("Unknown"); }

std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::vector<std::string> package_install_command(std::string_view login_name, const std::filesystem::path& package,
                                                 const PackageExpectation& expected,
                                                 const std::filesystem::path& program) {
  if (ascii_lower(login_name) == "root") return {"dpkg", "-i", package.string()};
  std::vector<std::string> argv = {"pkexec", program.string(), std::string(kInstallUpdateCommand), "--sha256",
                                   expected.sha256};
  if (expected.signature) {
    argv.push_back("--signature");
    argv.push_back(*expected.signature);
  }
  for (std::string word : {std::string("dpkg"), std::string("-i"), package.string()}) argv.push_back(std::move(word));
  return argv;
}

Status run_package_install(const std::vector<std::string>& argv) {
  auto outcome = run_program(argv);
  if (!outcome) return fail("Failed to execute " + installer_name(argv) + ": " + outcome.error().root_cause().message());
  if (outcome->success()) return {};
  if (is_privileged_helper(argv)) {
    switch (outcome->exit_code().value_or(-1)) {
      case kInstallChecksumExit:
        return fail("Integrity error: the package changed after it was verified (checksum mismatch)");
      case kInstallSignatureExit:
        return fail("Integrity error: the package signature does not verify");
      case kInstallStagingExit:
        return fail("Linux package installation failed: the package could not be copied for verification");
      case kInstallUsageExit:
        return fail("Linux package installation failed: this program does not support verified installation");
      default:
        break;
    }
  }
  return fail("Linux package installation failed with exit code " + exit_text(*outcome));
}

Status install_update_package(const std::filesystem::path& package, const PackageExpectation& expected,
                              const InstallOptions& options) {
  const std::string login = options.login_name.empty() ? process_login_name() : options.login_name;
  if (ascii_lower(login) == "root") {
    StagingFailure failure{};
    return install_staged(package, expected, options.release_key, options.staging_parent, failure);
  }
  const std::filesystem::path program = options.program.empty() ? own_executable() : options.program;
  if (program.empty()) return fail("Failed to execute pkexec dpkg: this program's own path is unknown");
  return run_package_install(package_install_command(login, package, expected, program));
}

int run_install_update_command(const std::vector<std::string>& args, const ReleaseKey* key,
                               const std::filesystem::path& staging_parent) {
  // --install-update --sha256 <hex> [--signature <base64>] dpkg -i <package>
  PackageExpectation expected;
  std::size_t at = 0;
  auto next_is = [&](std::string_view word) { return at < args.size() && args[at] == word; };
  bool usable = next_is(kInstallUpdateCommand);
  ++at;
  if (usable && next_is("--sha256") && at + 1 < args.size()) {
    expected.sha256 = args[at + 1];
    at += 2;
  } else {
    usable = false;
  }
  if (usable && next_is("--signature") && at + 1 < args.size()) {
    expected.signature = args[at + 1];
    at += 2;
  }
  usable = usable && args.size() == at + 3 && args[at] == "dpkg" && args[at + 1] == "-i" && !expected.sha256.empty();
  if (!usable) {
    std::cerr << "usage: " << kInstallUpdateCommand << " --sha256 <hex> [--signature <base64>] dpkg -i <package>\n";
    return kInstallUsageExit;
  }
  const std::filesystem::path package = args[at + 2];

  ProcessExit ended;
  {
    StagingFailure failure{};
    auto staged = StagedPackage::create(package, expected, key, staging_parent, kMaxPackageBytes, failure);
    if (!staged) {
      std::cerr << "Update installation refused: " << staged.error().render() << "\n";
      switch (failure) {
        case StagingFailure::Checksum:
          return kInstallChecksumExit;
        case StagingFailure::Signature:
          return kInstallSignatureExit;
        case StagingFailure::Unusable:
          break;
      }
      return kInstallStagingExit;
    }
    auto outcome = run_program({"dpkg", "-i", staged->path().string()});
    if (!outcome) {
      std::cerr << "Failed to execute dpkg: " << outcome.error().render() << "\n";
      return kInstallStagingExit;
    }
    ended = *outcome;
  }  // the staged copy is removed here, before this process ends in any way
  if (auto code = ended.exit_code()) return *code;
  // Ended by a signal: end the same way, so the caller reports it as dpkg's own end.
  const int signal_number = WIFSIGNALED(ended.wait_status) ? WTERMSIG(ended.wait_status) : SIGKILL;
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  return 128 + signal_number;
}

}  // namespace zarn::updater
