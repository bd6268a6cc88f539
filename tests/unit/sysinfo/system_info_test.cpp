#include "sysinfo/system_info.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/proc_fixture.hpp"

namespace zarn::sysinfo {
namespace {

class SystemInfoTest : public ::testing::Test {
 protected:
  SystemInfoTest() {
    sources.proc_root = dir.path() / "proc";
    sources.os_release = dir.path() / "os-release";
    sources.passwd = dir.path() / "passwd";
    sources.environment = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    sources.hostname = [] { return std::string("desk-7"); };
    sources.kernel_release = [] { return std::string("6.1.0-18-amd64"); };
    test::write_file(sources.os_release, "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    test::write_file(sources.passwd,
                     "SYSTEM:x:0:0::/:/bin/sh\n:x:1:1::/:/bin/sh\nDWM-1:x:2:2::/:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n"
                     "bob:x:1001:1001::/home/bob:/bin/sh\n");
    test::write_file(sources.proc_root / "meminfo",
                     "MemTotal:       16777216 kB\nMemFree:         1000000 kB\nMemAvailable:   12582912 kB\n");
    test::write_file(sources.proc_root / "uptime", "12345.67 40000.00\n");
  }
  test::TempDir dir;
  SystemSources sources;
  std::map<std::string, std::string> env;
};

std::string cpu(int processor, int physical, int core) {
  return "processor\t: " + std::to_string(processor) + "\nmodel name\t: Brand " + std::to_string(processor) +
         "\nphysical id\t: " + std::to_string(physical) + "\ncore id\t\t: " + std::to_string(core) + "\n\n";
}

TEST_F(SystemInfoTest, ReadsEveryField) {
  test::write_file(sources.proc_root / "cpuinfo", cpu(0, 0, 0) + cpu(1, 0, 1) + cpu(2, 0, 0) + cpu(3, 0, 1));
  env["USER"] = "carol";
  auto info = collect(2, sources);
  EXPECT_EQ(info, (SystemInfo{"desk-7", "linux", "Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "carol", "Brand 0",
                              2, 16384, 4096, 12345, "x86_64", 2}));
}

TEST_F(SystemInfoTest, UserNameFallsBackToTheFirstOrdinaryAccount) {
  EXPECT_EQ(collect(0, sources).user_name, "alice");
  env["USER"] = "";
  EXPECT_EQ(collect(0, sources).user_name, "alice");
  env["USER"] = "carol";
  env["USERNAME"] = "dave";
  EXPECT_EQ(collect(0, sources).user_name, "dave");
}

TEST_F(SystemInfoTest, LogicalCpusWhenCoresAreUnknown) {
  test::write_file(sources.proc_root / "cpuinfo", "processor : 0\nmodel name : X\n\nprocessor : 1\n\nprocessor : 2\n");
  EXPECT_EQ(collect(0, sources).cpu_cores, 3u);
}

TEST_F(SystemInfoTest, MissingSourcesGiveEmptyValuesAndEveryKey) {
  SystemSources empty = sources;
  empty.proc_root = dir.path() / "none";
  empty.os_release = dir.path() / "none";
  empty.passwd = dir.path() / "none";
  auto info = collect(1, empty);
  EXPECT_EQ(info.os_version, "");
  EXPECT_EQ(info.cpu_brand, "");
  EXPECT_EQ(info.user_name, "");
  EXPECT_EQ(info.ram_mb, 0u);
  EXPECT_EQ(to_compact_json(to_json(info)),
            R"({"hostname":"desk-7","osFamily":"linux","osVersion":"","kernelVersion":"6.1.0-18-amd64","userName":"",)"
            R"("cpuBrand":"","cpuCores":0,"ramMb":0,"ramUsedMb":0,"uptimeSec":0,"arch":"x86_64","monitorCount":1})");
}

TEST(SystemInfoLiveTest, ThisMachine) {
  auto info = collect(1);
  EXPECT_FALSE(info.kernel_version.empty());
  EXPECT_FALSE(info.hostname.empty());
  EXPECT_GT(info.cpu_cores, 0u);
  EXPECT_GT(info.ram_mb, 0u);
  EXPECT_LE(info.ram_used_mb, info.ram_mb);
}

}  // namespace
}  // namespace zarn::sysinfo
