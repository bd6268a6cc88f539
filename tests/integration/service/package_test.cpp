// The Debian package built from this tree: its contents and control data, what makes it a
// desktop program, lintian's verdict, then a real install, removal and purge on this machine (no running systemd here, so the maintainer scripts must
// cope without it).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "integration/service/service_test_support.hpp"
#include "support/process.hpp"

namespace zarn::service {
namespace {

namespace fs = std::filesystem;
using zarn::test::run_command;

// Builds the Debian package once per suite with cpack from the build tree and checks it from
// several sides: the file list and control fields, that each shared library the executable links
// against is covered by Depends, the files that make it a desktop program, lintian's report, and a
// real dpkg install, removal, reinstall and purge. The fixture's static members hold the temporary
// output directory, the .deb path and cpack's output for every test in the suite, and SetUp stops
// a test before its body when no .deb was found. Tests that need lintian or root skip on a
// developer machine but fail when CI is "true".
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The Debian packages that ship the executable's NEEDED libraries, from objdump and dpkg -S.
std::vector<std::string> packages_of_needed_libraries(const fs::path& binary) {
  std::vector<std::string> packages;
  // objdump -p prints the dynamic section with lines such as "NEEDED libfoo.so.1"; only lines
  // whose first word is NEEDED are kept, and the second word is the soname.
  auto headers = run_command({"objdump", "-p", binary.string()});
  std::istringstream lines(headers.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    std::string soname;
    if (!(fields >> key >> soname) || key != "NEEDED") continue;
    // The glob lets dpkg -S match the soname under any directory, so several owners or paths may
    // be listed.
    auto owners = run_command({"dpkg", "-S", "*/" + soname});
    std::istringstream owner_lines(owners.output);
    for (std::string owner; std::getline(owner_lines, owner);) {
      // Only the x86_64 multiarch path counts, matching the amd64 architecture the package
      // declares; the break below keeps just the first matching owner.
      if (!owner.ends_with("/x86_64-linux-gnu/" + soname)) continue;
      // An owner line like "libfoo1:amd64: /usr/lib/x86_64-linux-gnu/libfoo.so.1" becomes
      // "libfoo1"; the comma also ends the name when dpkg lists several packages for one path.
      std::string package = owner.substr(0, owner.find_first_of(":,"));
      // Several sonames from one package give a single entry, so each package is checked against
      // Depends once.
      if (std::find(packages.begin(), packages.end(), package) == packages.end()) packages.push_back(package);
      break;
    }
  }
  // A soname that no package owns under the x86_64 path adds nothing, so it is never checked
  // against Depends.
  return packages;
}

// "WxH" from a PNG's header, or "" when the bytes are no PNG.
std::string png_size(const std::string& png) {
  // A PNG starts with an 8-byte signature, then the first chunk's length and its type "IHDR" at
  // offset 12; width and height follow at offsets 16 and 20, so 24 bytes are the minimum.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return "";
  auto be32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    // Bytes are assembled big-endian and cast through unsigned char so values of 0x80 and up don't
    // sign-extend; bytes 00 00 01 00 give 256.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  // A 48-by-48 icon yields "48x48", the same spelling as the hicolor directory it is compared
  // against.
  return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

class DebianPackage : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; a failing cpack is not asserted here but leaves deb_
  // empty, which SetUp reports with cpack's output.
  static void SetUpTestSuite() {
    output_ = new test::TempDir("package");
    const fs::path build = ZARN_BINARY_DIR;
    auto built = run_command({"cpack", "-G", "DEB", "--config", (build / "CPackConfig.cmake").string(), "-B",
                              output_->path().string()});
    cpack_output_ = built.output;
    // Every .deb in the directory is visited; if there are several, the last one the iterator
    // yields is kept.
    for (const auto& entry : fs::directory_iterator(output_->path())) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
  }
  static void TearDownTestSuite() {
    delete output_;
    output_ = nullptr;
  }
  // An ASSERT in SetUp ends the test before its body, so no test runs dpkg against an empty path.
  void SetUp() override { ASSERT_FALSE(deb_.empty()) << "cpack built no package:\n" << cpack_output_; }

  // Static inline members are shared by every test in the suite, so the package is built only
  // once.
  static inline test::TempDir* output_ = nullptr;
  static inline fs::path deb_;
  static inline std::string cpack_output_;
};

TEST_F(DebianPackage, HoldsTheAgentUnitAndAutostartEntry) {
  // rfind with position 0 only matches at the start, so this checks the file name begins with the
  // package name and an underscore.
  EXPECT_EQ(deb_.filename().string().rfind("zarnsupport-host-agent_", 0), 0U) << deb_;
  auto contents = run_command({"dpkg-deb", "-c", deb_.string()});
  ASSERT_EQ(contents.exit_status, 0);
  // Each string is searched anywhere in the whole listing, independently of the others, so the
  // mode pattern and the paths need not sit on the same line.
  for (const char* path : {"-rwxr-xr-x root/root", "./opt/zarnsupport-host-agent/ZarnHostAgent-Linux",
                           "./lib/systemd/system/zarnsupport-host-agent.service",
                           "./opt/zarnsupport-host-agent/etc/xdg/autostart/zarnsupport-host-agent-autostart.desktop"}) {
    EXPECT_NE(contents.output.find(path), std::string::npos) << path << "\n" << contents.output;
  }

  auto info = run_command({"dpkg-deb", "-I", deb_.string()});
  ASSERT_EQ(info.exit_status, 0);
  // dpkg-deb -I lists the control archive's members as well as the control fields, so postinst,
  // prerm and postrm confirm the maintainer scripts are packed.
  for (const char* field : {"Package: zarnsupport-host-agent", "Architecture: amd64", "gstreamer1.0-plugins-bad",
                            "gstreamer1.0-nice", "postinst", "prerm", "postrm"}) {
    EXPECT_NE(info.output.find(field), std::string::npos) << field << "\n" << info.output;
  }
  // Every shared library the executable needs comes from a package the .deb depends on.
  const auto depends = info.output.substr(info.output.find("Depends:"));
  // The leading space keeps a package name from matching only as the tail of a longer name in the
  // Depends field.
  for (const std::string& package : packages_of_needed_libraries(test::agent_binary())) {
    EXPECT_NE(depends.find(" " + package), std::string::npos) << package << "\n" << info.output;
  }

  // --fsys-tarfile writes the data tar to stdout, so the unit's ExecStart line is found in the raw
  // archive bytes without extracting anything.
  auto unit = run_command({"dpkg-deb", "--fsys-tarfile", deb_.string()});
  ASSERT_EQ(unit.exit_status, 0);
  EXPECT_NE(unit.output.find("ExecStart=/opt/zarnsupport-host-agent/ZarnHostAgent-Linux --service"),
            std::string::npos);
}

// What makes it a desktop program: a launcher in the application menu that starts the packaged
// executable with an icon the hicolor theme has, AppStream metadata naming the launcher, a man page
// made from --help, and Debian's copyright file and changelog.
TEST_F(DebianPackage, InstallsLikeADesktopProgram) {
  // dpkg-deb -x only unpacks files into the temporary tree; no maintainer script runs and the
  // system is untouched.
  test::TempDir tree("package-tree");
  ASSERT_EQ(run_command({"dpkg-deb", "-x", deb_.string(), tree.path().string()}).exit_status, 0);
  const fs::path root = tree.path();
  const std::string app_id = "com.brimvak.zarnsupport.host-agent";

  const auto launcher = test::read_text(root / "usr/share/applications" / (app_id + ".desktop"));
  // The trailing newlines make the Exec and Icon values match whole line ends, so extra arguments
  // or a suffixed icon name fail; Type and Categories are only substrings.
  const std::vector<std::string> launcher_lines = {
      "Type=Application", "Exec=/opt/zarnsupport-host-agent/ZarnHostAgent-Linux\n", "Icon=" + app_id + "\n",
      "Categories=Network;"};
  for (const auto& line : launcher_lines) {
    EXPECT_NE(launcher.find(line), std::string::npos) << line << "\n" << launcher;
  }
  // Each size serves as both the directory name and the expected header, so a 48x48 image placed
  // under 32x32 fails.
  for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"}) {
    const fs::path icon = root / "usr/share/icons/hicolor" / size / "apps" / (app_id + ".png");
    EXPECT_EQ(png_size(test::read_text(icon)), size) << icon;
  }
  const auto metainfo = test::read_text(root / "usr/share/metainfo" / (app_id + ".metainfo.xml"));
  EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">" + app_id + ".desktop</launchable>"), std::string::npos)
      << metainfo;
  auto version = run_command({"dpkg-deb", "-f", deb_.string(), "Version"});
  // dpkg-deb -f ends the value with a newline, which is cut off before building the release tag.
  EXPECT_NE(metainfo.find("<release version=\"" + version.output.substr(0, version.output.find('\n')) + "\""),
            std::string::npos)
      << metainfo;

  // The man page is the executable's own --help: every long option it prints is in the page.
  auto man = run_command({"zcat", (root / "usr/share/man/man1/ZarnHostAgent-Linux.1.gz").string()});
  ASSERT_EQ(man.exit_status, 0);
  EXPECT_NE(man.output.find(".TH "), std::string::npos) << man.output;
  // Roff writes hyphens as "\-"; each is replaced, searching from the start again each time, so
  // "\-\-service" becomes "--service" and can be found.
  for (std::size_t at; (at = man.output.find("\\-")) != std::string::npos;) man.output.replace(at, 2, "-");
  auto help = run_command({test::agent_binary().string(), "--help"});
  std::istringstream words(help.output);
  int options = 0;
  for (std::string word; words >> word;) {
    if (!word.starts_with("--")) continue;
    // Cutting at the first comma, '=' or '[' turns "--port=N" into "--port", "--log[=FILE]" into
    // "--log" and "--help," into "--help".
    word = word.substr(0, word.find_first_of(",=["));
    ++options;
    EXPECT_NE(man.output.find(word), std::string::npos) << word << " is in --help but not in the man page";
  }
  // Requiring at least four options keeps an empty or failed --help from passing the loop with
  // nothing checked.
  EXPECT_GE(options, 4) << help.output;

  const auto copyright = test::read_text(root / "usr/share/doc/zarnsupport-host-agent/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0U);
  auto changelog = run_command({"zcat", (root / "usr/share/doc/zarnsupport-host-agent/changelog.gz").string()});
  // A Debian changelog's first line starts with the package name and an opening parenthesis before
  // the version.
  EXPECT_EQ(changelog.output.rfind("zarnsupport-host-agent (", 0), 0U) << changelog.output;
}

// lintian finds no error and no warning; the one override (files in /opt) carries its reason.
TEST_F(DebianPackage, LintianReportsNothing) {
  auto lintian = run_command({"lintian", "--fail-on", "error,warning", deb_.string()});
  // 127 is the shell's status for a command not found; -1 from run_command is treated the same
  // way, as lintian being missing.
  if (lintian.exit_status == 127 || lintian.exit_status == -1) {
    if (in_ci()) FAIL() << "lintian is missing (scripts/install-deps installs it)";
    GTEST_SKIP() << "lintian is missing (scripts/install-deps installs it)";
  }
  // --fail-on error,warning makes lintian exit nonzero on either; the line scan then names each E:
  // or W: tag in the failure output.
  EXPECT_EQ(lintian.exit_status, 0) << lintian.output;
  std::istringstream lines(lintian.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

TEST_F(DebianPackage, InstallsAndPurgesWithoutARunningSystemd) {
  // Installs into the real system, so it needs root; the steps run in order and each dpkg step is
  // an ASSERT, so a failed step stops the test before later ones act on an unexpected state.
  if (::geteuid() != 0) {
    if (in_ci()) FAIL() << "installing a package needs root";
    GTEST_SKIP() << "installing a package needs root";
  }
  const fs::path wants = "/etc/systemd/system/multi-user.target.wants/zarnsupport-host-agent.service";
  const fs::path mask = "/etc/systemd/system/zarnsupport-host-agent.service";
  auto installed = run_command({"dpkg", "-i", deb_.string()});
  ASSERT_EQ(installed.exit_status, 0) << installed.output;
  EXPECT_TRUE(fs::exists("/opt/zarnsupport-host-agent/ZarnHostAgent-Linux"));
  EXPECT_TRUE(fs::exists("/lib/systemd/system/zarnsupport-host-agent.service"));
  EXPECT_TRUE(fs::exists("/usr/share/applications/com.brimvak.zarnsupport.host-agent.desktop"));
  // ${Status} prints the desired action, error flag and state, so a fully installed package reads
  // "install ok installed".
  auto status = run_command({"dpkg-query", "-W", "-f=${Status}", "zarnsupport-host-agent"});
  EXPECT_EQ(status.output, "install ok installed");
  // Enabled for the next boot, though no systemd runs here.
  EXPECT_TRUE(fs::is_symlink(wants));

  // Removal masks the unit; installing again must lift the mask, or the runtime never starts.
  auto removed = run_command({"dpkg", "--remove", "zarnsupport-host-agent"});
  ASSERT_EQ(removed.exit_status, 0) << removed.output;
  // --remove deletes the program files but, unlike --purge, is not expected here to clear
  // everything; the mask link is what the next check looks for.
  EXPECT_FALSE(fs::exists("/opt/zarnsupport-host-agent/ZarnHostAgent-Linux"));
  // A unit of the same name in /etc/systemd/system shadows the one in /lib, which is how the
  // removal masks it.
  EXPECT_TRUE(fs::is_symlink(mask));
  auto reinstalled = run_command({"dpkg", "-i", deb_.string()});
  ASSERT_EQ(reinstalled.exit_status, 0) << reinstalled.output;
  EXPECT_FALSE(fs::is_symlink(mask));
  EXPECT_TRUE(fs::is_symlink(wants));

  // Purge must clear the enable link, the mask and the /var/lib state directory as well as the
  // packaged files.
  auto purged = run_command({"dpkg", "--purge", "zarnsupport-host-agent"});
  ASSERT_EQ(purged.exit_status, 0) << purged.output;
  EXPECT_FALSE(fs::exists("/opt/zarnsupport-host-agent/ZarnHostAgent-Linux"));
  EXPECT_FALSE(fs::exists("/lib/systemd/system/zarnsupport-host-agent.service"));
  EXPECT_FALSE(fs::exists("/usr/share/applications/com.brimvak.zarnsupport.host-agent.desktop"));
  EXPECT_FALSE(fs::is_symlink(wants));
  EXPECT_FALSE(fs::is_symlink(mask));
  EXPECT_FALSE(fs::exists("/var/lib/zarnsupport-host-agent"));
}

}  // namespace
}  // namespace zarn::service
