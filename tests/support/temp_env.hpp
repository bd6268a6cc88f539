#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zarn::agent::test {

// A fresh temporary directory plus environment overrides, both undone on destruction. Every
// test that touches paths runs inside one, so the real home is never read or written.
class TempEnv {
 public:
  TempEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-agent-core-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    set("HOME", (root_ / "home").string());
    set("XDG_DATA_HOME", (root_ / "xdg").string());
    set("ZARN_AGENT_HOME", (root_ / "agent").string());
    unset("ZARN_AGENT_CONFIG_PATH");
    unset("TEMP");
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;
  ~TempEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::current_path(original_cwd_, ec);
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::filesystem::path root_;
  std::filesystem::path original_cwd_ = std::filesystem::current_path();
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zarn::agent::test
