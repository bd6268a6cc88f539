#include "updater/package_install.hpp"

#include <algorithm>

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

std::string joined(const std::vector<std::string>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < words.size(); ++i) out += (i == 0 ? "" : " ") + words[i];
  return out;
}

}  // namespace

std::string process_login_name() { return current_user_name().value_or("Unknown"); }

std::vector<std::string> package_install_command(std::string_view login_name, const std::filesystem::path& package) {
  std::vector<std::string> argv = {"dpkg", "-i", package.string()};
  if (ascii_lower(login_name) != "root") argv.insert(argv.begin(), "pkexec");
  return argv;
}

Status run_package_install(const std::vector<std::string>& argv) {
  // "dpkg" or "pkexec dpkg": the programs named in the failure texts (argv ends in "-i", path).
  std::string programs = joined(argv, argv.size() >= 2 ? argv.size() - 2 : argv.size());
  auto outcome = run_program(argv);
  if (!outcome) return fail("Failed to execute " + programs + ": " + outcome.error().root_cause().message());
  if (!outcome->success()) {
    const auto exit_code = outcome->exit_code();
    std::string code = exit_code ? std::to_string(*exit_code) : "unknown";
    return fail("Linux package installation failed with exit code " + code);
  }
  return {};
}

Status install_update_package(const std::filesystem::path& package) {
  return run_package_install(package_install_command(process_login_name(), package));
}

}  // namespace zarn::updater
