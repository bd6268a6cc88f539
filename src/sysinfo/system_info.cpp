/*
 * Gathers a snapshot of host facts into SystemInfo and converts it to JSON. collect first fills
 * any unset SystemSources callables with live defaults. It then reads each text source whole and
 * hands it to a small parser: key=value lines for the OS version, the proc cpuinfo, meminfo and
 * uptime files, and a passwd-style file for the user name. A source that cannot be read becomes
 * empty text, so its fields keep their zero or empty defaults instead of failing the whole
 * collection.
 */
#include "sysinfo/system_info.hpp"

#include <sys/utsname.h>

#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "common/env.hpp"

namespace zarn::sysinfo {

namespace {

// An unopenable file yields an empty string, which every parser below treats as having no entries.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class Visit>
void for_each_line(const std::string& text, Visit visit) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) visit(line);
}

// "key<sep>value" with white space around both trimmed.
std::optional<std::pair<std::string, std::string>> split_pair(const std::string& line, char separator) {
  // Only the first separator splits, so a value that itself contains the separator keeps it.
  auto at = line.find(separator);
  if (at == std::string::npos) return std::nullopt;
  return std::pair{trim_copy(std::string_view(line).substr(0, at)), trim_copy(std::string_view(line).substr(at + 1))};
}

std::string os_version(const std::string& os_release) {
  std::string pretty, name, version;
  for_each_line(os_release, [&](const std::string& line) {
    auto kv = split_pair(line, '=');
    if (!kv) return;
    std::string value = kv->second;
    // Strips one pair of matching quotes, so NAME="Foo" gives Foo; a lone or mismatched quote is
    // kept as is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (kv->first == "PRETTY_NAME") pretty = value;
    if (kv->first == "NAME") name = value;
    if (kv->first == "VERSION") version = value;
  });
  // PRETTY_NAME wins; otherwise NAME plus VERSION, or NAME alone when VERSION is missing.
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

struct CpuFacts {
  std::string brand;
  std::uint32_t logical = 0;
  std::uint32_t physical = 0;
};

CpuFacts cpu_facts(const std::string& cpuinfo) {
  CpuFacts facts;
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical_id;
  for_each_line(cpuinfo, [&](const std::string& line) {
    auto kv = split_pair(line, ':');
    if (!kv) return;
    if (kv->first == "processor") {
      ++facts.logical;
      // Resets the physical id at each processor entry so a core id pairs with its own block's id,
      // not the previous block's.
      physical_id.clear();
    } else if (kv->first == "model name" && facts.brand.empty()) {
      facts.brand = kv->second;
    } else if (kv->first == "physical id") {
      physical_id = kv->second;
    } else if (kv->first == "core id") {
      // Two logical processors both with physical id 0 and core id 0 collapse into one pair,
      // giving logical 2 and physical 1.
      cores.emplace(physical_id, kv->second);
    }
  });
  facts.physical = static_cast<std::uint32_t>(cores.size());
  return facts;
}

struct Memory {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

Memory memory(const std::string& meminfo) {
  Memory m;
  for_each_line(meminfo, [&](const std::string& line) {
    auto kv = split_pair(line, ':');
    if (!kv) return;
    std::uint64_t kib = 0;
    try {
      // stoull stops at the first non-digit, so "16384 kB" gives 16384; a value with no leading
      // number skips the line.
      kib = std::stoull(kv->second);
    } catch (...) {
      return;
    }
    if (kv->first == "MemTotal") m.total_bytes = kib * 1024;
    if (kv->first == "MemAvailable") m.available_bytes = kib * 1024;
  });
  return m;
}

std::uint64_t uptime_seconds(const std::string& uptime) {
  try {
    double seconds = std::stod(uptime);
    // Only the first number is read, so "123.9 456.0" gives 123; zero, negative or NaN give 0.
    return seconds > 0 ? static_cast<std::uint64_t>(std::floor(seconds)) : 0;
  } catch (...) {
    return 0;
  }
}

std::string first_account(const std::string& passwd) {
  static const std::array<std::string_view, 5> kExcluded = {"DWM-1", "DWM-2", "SYSTEM", "LOCAL SERVICE",
                                                             "NETWORK SERVICE"};
  std::string found;
  for_each_line(passwd, [&](const std::string& line) {
    if (!found.empty()) return;
    // A line with no colon is taken whole as the name.
    std::string name = line.substr(0, line.find(':'));
    if (name.empty() || name.front() == '#') return;
    for (auto excluded : kExcluded) {
      if (name == excluded) return;
    }
    found = name;
  });
  return found;
}

std::string user_name(const SystemSources& sources) {
  // Environment variables win; only when both are unset or empty is the passwd source read, taking
  // its first account not in the excluded list.
  for (const char* variable : {"USERNAME", "USER"}) {
    auto value = sources.environment(variable);
    if (value && !value->empty()) return *value;
  }
  return first_account(read_text(sources.passwd));
}

SystemSources with_defaults(SystemSources sources) {
  if (!sources.environment) sources.environment = [](const char* name) { return env_var(name); };
  // Only unset fields are filled. uname runs just when a host name or kernel release is needed,
  // and a failed call leaves both empty. The values are taken once and returned unchanged by every
  // later call.
  if (!sources.hostname || !sources.kernel_release) {
    utsname names{};
    bool known = ::uname(&names) == 0;
    std::string host = known ? names.nodename : "";
    std::string release = known ? names.release : "";
    if (!sources.hostname) sources.hostname = [host] { return host; };
    if (!sources.kernel_release) sources.kernel_release = [release] { return release; };
  }
  return sources;
}

}  // namespace

Json to_json(const SystemInfo& info) {
  Json out = Json::object();
  out["hostname"] = info.hostname;
  out["osFamily"] = info.os_family;
  out["osVersion"] = info.os_version;
  out["kernelVersion"] = info.kernel_version;
  out["userName"] = info.user_name;
  out["cpuBrand"] = info.cpu_brand;
  out["cpuCores"] = info.cpu_cores;
  out["ramMb"] = info.ram_mb;
  out["ramUsedMb"] = info.ram_used_mb;
  out["uptimeSec"] = info.uptime_sec;
  out["arch"] = info.arch;
  out["monitorCount"] = info.monitor_count;
  return out;
}

SystemInfo collect(std::uint32_t monitor_count) { return collect(monitor_count, SystemSources{}); }

SystemInfo collect(std::uint32_t monitor_count, const SystemSources& given) {
  const SystemSources sources = with_defaults(given);
  SystemInfo info;
  info.hostname = sources.hostname();
  info.os_version = os_version(read_text(sources.os_release));
  info.kernel_version = sources.kernel_release();
  info.user_name = user_name(sources);
  const CpuFacts cpu = cpu_facts(read_text(sources.proc_root / "cpuinfo"));
  info.cpu_brand = cpu.brand;
  // Falls back to the logical count when cpuinfo has no core id lines.
  info.cpu_cores = cpu.physical > 0 ? cpu.physical : cpu.logical;
  const Memory mem = memory(read_text(sources.proc_root / "meminfo"));
  info.ram_mb = mem.total_bytes >> 20;
  // Used memory is total minus available, clamped at zero so available above total cannot wrap;
  // 16384 kB total with 4096 kB available gives 12 after the shift by 20.
  info.ram_used_mb = (mem.total_bytes > mem.available_bytes ? mem.total_bytes - mem.available_bytes : 0) >> 20;
  info.uptime_sec = uptime_seconds(read_text(sources.proc_root / "uptime"));
  info.monitor_count = monitor_count;
  return info;
}

}  // namespace zarn::sysinfo
