#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace zarn::sysinfo {

// The machine summary shown to the technician beside the remote screen.
struct SystemInfo {
  std::string hostname;
  std::string os_family = "linux";
  std::string os_version;
  std::string kernel_version;
  std::string user_name;
  std::string cpu_brand;
  std::uint32_t cpu_cores = 0;
  std::uint64_t ram_mb = 0;
  std::uint64_t ram_used_mb = 0;
  std::uint64_t uptime_sec = 0;
  std::string arch = "x86_64";
  std::uint32_t monitor_count = 0;

  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

// Keys "hostname", "osFamily", "osVersion", "kernelVersion", "userName", "cpuBrand", "cpuCores",
// "ramMb", "ramUsedMb", "uptimeSec", "arch", "monitorCount", every one always present.
Json to_json(const SystemInfo& info);

// Where the summary is read from; tests point these at fixture files.
struct SystemSources {
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path passwd = "/etc/passwd";
  std::function<std::optional<std::string>(const char*)> environment;  // default: the process's
  std::function<std::string()> hostname;                               // default: uname
  std::function<std::string()> kernel_release;                         // default: uname
};

// Reads the summary once. Never fails: what cannot be read stays empty or takes its fallback.
// Blocking file reads; any thread.
SystemInfo collect(std::uint32_t monitor_count);
SystemInfo collect(std::uint32_t monitor_count, const SystemSources& sources);

}  // namespace zarn::sysinfo
