/*
 * Tests how the agent finds enrollment data at launch. Sources are a payload appended to its own
 * executable behind a length-and-magic trailer, staged .zarnagent.json files beside the
 * executable, its app bundle or its config file, and a token taken from an enclosing .app bundle
 * name. The TempDir fixture gives each file test a fresh directory under /tmp and removes it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/enrollment/enrollment.hpp"
#include "agent/enrollment/launch_enrollment.hpp"

namespace zarn::agent {
namespace {

namespace fs = std::filesystem;

// Builds a trailer: the payload length as eight little-endian bytes, followed by the magic string.
std::string trailer(std::uint64_t length, std::string_view magic = kEmbeddedEnrollmentMagic) {
  std::string bytes;
  // Byte i holds bits 8i to 8i+7, so a length of 10 encodes as 0A followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  bytes += magic;
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string staged_json(std::string_view url, std::string_view token) {
  return std::string(R"({"server_url":")") + std::string(url) + R"(","token":")" + std::string(token) + "\"}";
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zarn-launch-XXXXXX";
    root_ = fs::path(mkdtemp(pattern));
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST(EmbeddedTrailer, LengthRules) {
  struct Case {
    std::uint64_t file_length;
    std::string tail;
    std::optional<EmbeddedPayloadRange> expected;
  };
  // The cases imply a 22-byte trailer, so the payload starts at file length minus 22 minus N; a
  // 100-byte file with N = 10 gives offset 68, and N may reach at most 78.
  const Case cases[] = {
      {100, trailer(10), EmbeddedPayloadRange{68, 10}},
      {22, trailer(0), EmbeddedPayloadRange{0, 0}},        // longer than 21 bytes, empty payload
      {21, trailer(0), std::nullopt},                      // too short
      {100, trailer(78), EmbeddedPayloadRange{0, 78}},     // N = length - 22 is the maximum
      {100, trailer(79), std::nullopt},                    // one byte too long
      {100, trailer(~0ULL), std::nullopt},                 // no overflow on a huge N
      {100, trailer(10, "ZARNHOSTEMBED2"), std::nullopt},  // wrong magic
      {100, trailer(10).substr(1), std::nullopt},          // tail too short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_embedded_payload(c.file_length, c.tail), c.expected) << c.file_length;
  }
}

TEST(BundleName, TokenTable) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  // As the cases show, the token is "ZARN-ENR-" plus a non-empty run of upper-case letters, digits
  // and hyphens; the run stops at lower case or at the dot of ".app".
  const Case cases[] = {
      {"Zarn Support ZARN-ENR-AB12CD.app", "ZARN-ENR-AB12CD"},
      {"ZARN-ENR-A1-B2.app", "ZARN-ENR-A1-B2"},
      {"ZARN-ENR-.app", std::nullopt},   // only the 9 prefix characters
      {"ZARN-ENR-a.app", std::nullopt},  // lower case stops the token
      {"ZARN-ENR-X.app", "ZARN-ENR-X"},
      {"Support.app", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bundle_name_token(c.name), c.token) << c.name;
}

TEST_F(TempDir, BundleTokenComesFromTheFirstAppAncestorOnly) {
  EXPECT_EQ(bundle_token_for_executable(root_ / "X ZARN-ENR-AB12CD.app/Contents/MacOS/agent"), "ZARN-ENR-AB12CD");
  // Only the nearest .app ancestor counts: Inner.app carries no token, and the outer bundle's
  // token is not consulted.
  EXPECT_EQ(bundle_token_for_executable(root_ / "ZARN-ENR-OUTER1.app/Inner.app/agent"), std::nullopt);
  EXPECT_EQ(bundle_token_for_executable(root_ / "bin/agent"), std::nullopt);
}

TEST_F(TempDir, StagedDirectoriesIncludeTheBundleParent) {
  fs::path exe = root_ / "Downloads/Zarn.app/Contents/MacOS/agent";
  // The first directory is always the executable's own; when an .app bundle is on the path, the
  // bundle's parent follows.
  auto dirs = staged_enrollment_directories(exe);
  ASSERT_EQ(dirs.size(), 2U);
  EXPECT_EQ(dirs[0], root_ / "Downloads/Zarn.app/Contents/MacOS");
  EXPECT_EQ(dirs[1], root_ / "Downloads");
  EXPECT_EQ(staged_enrollment_directories(root_ / "bin/agent").size(), 1U);
}

TEST_F(TempDir, NewestStagedFileWinsWhateverTheSuffixCase) {
  auto now = fs::file_time_type::clock::now();
  write_file(root_ / "a.zarnagent.json", staged_json("https://a", "TOKA"));
  write_file(root_ / "B.ZARNAGENT.JSON", staged_json("https://b", "TOKB"));
  write_file(root_ / "ignored.json", staged_json("https://c", "TOKC"));
  fs::last_write_time(root_ / "a.zarnagent.json", now - std::chrono::hours(1));
  fs::last_write_time(root_ / "B.ZARNAGENT.JSON", now);
  // ignored.json is the newest file but lacks the suffix; the ".zarnagent.json" match ignores
  // case, so B.ZARNAGENT.JSON wins on modification time.
  fs::last_write_time(root_ / "ignored.json", now + std::chrono::hours(1));
  EXPECT_EQ(newest_staged_enrollment_file({root_}), root_ / "B.ZARNAGENT.JSON");

  fs::last_write_time(root_ / "a.zarnagent.json", now + std::chrono::hours(2));
  EXPECT_EQ(newest_staged_enrollment_file({root_}), root_ / "a.zarnagent.json");
  // A directory that does not exist yields no file rather than an error.
  EXPECT_EQ(newest_staged_enrollment_file({root_ / "missing"}), std::nullopt);
}

TEST_F(TempDir, EmbeddedPayloadWinsOverAStagedFileAndIsNeverDeleted) {
  std::string payload = staged_json("https://embedded.example", "EMBEDDED-TOKEN");
  fs::path exe = root_ / "bin/ZarnHostAgent-Linux";
  // 1000 filler bytes come before the payload, so the trailer's length has to locate it from the
  // end of the file.
  write_file(exe, std::string(1000, '\x7f') + payload + trailer(payload.size()));
  write_file(root_ / "bin/zarn_enrollment.zarnagent.json", staged_json("https://staged", "STAGED"));

  Args args;
  args.executable = exe;
  auto found = load_launch_enrollment_file(args);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->source, exe);
  // The embedded payload is chosen even with a staged file beside it, and its source is the
  // executable.
  EXPECT_EQ(found->enrollment, (LaunchEnrollmentFile{"https://embedded.example", "EMBEDDED-TOKEN"}));

  clear_launch_enrollment_file(args);
  // Clearing after an embedded hit deletes nothing: neither the executable nor the unused staged
  // file.
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(root_ / "bin/zarn_enrollment.zarnagent.json"));
}

TEST_F(TempDir, CorruptTrailerFallsBackToTheStagedFileWhichClearingDeletes) {
  fs::path exe = root_ / "bin/agent";
  // The trailer length of 10 matches "{not json}" exactly, so the range is valid and only JSON
  // parsing fails, which forces the fallback.
  write_file(exe, std::string("{not json}") + trailer(10));
  write_file(root_ / "bin/site.zarnagent.json", staged_json("https://staged", "STAGED"));

  Args args;
  args.executable = exe;
  auto found = load_launch_enrollment_file(args);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->source, root_ / "bin/site.zarnagent.json");
  EXPECT_EQ(found->enrollment.token, "STAGED");
  // resolve_server_url follows the same lookup and returns the staged file's server.
  EXPECT_EQ(resolve_server_url(args), "https://staged");

  clear_launch_enrollment_file(args);
  EXPECT_FALSE(fs::exists(root_ / "bin/site.zarnagent.json"));
  // With the staged file gone and the embedded payload still unreadable, nothing is found.
  EXPECT_FALSE(load_launch_enrollment_file(args).has_value());
}

TEST_F(TempDir, ConfigPathOptionLooksOnlyBesideTheConfiguration) {
  fs::path exe = root_ / "bin/agent";
  write_file(exe, "binary");
  write_file(root_ / "bin/site.zarnagent.json", staged_json("https://beside-exe", "EXE"));

  Args args;
  args.executable = exe;
  args.config_path = root_ / "etc/zarn_agent_config.json";
  // With config_path set, the staged file beside the executable is not consulted.
  EXPECT_FALSE(load_launch_enrollment_file(args).has_value());
  write_file(root_ / "etc/zarn_enrollment.zarnagent.json", staged_json("https://beside-config", "CFG"));
  auto found = load_launch_enrollment_file(args);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->enrollment.server_url, "https://beside-config");

  write_file(root_ / "etc/zarn_enrollment.zarnagent.json", R"({"server_url":"https://x"})");  // no token
  // A staged file without a token counts as no enrollment data.
  EXPECT_FALSE(load_launch_enrollment_file(args).has_value());
}

TEST_F(TempDir, BundleNameGivesTheDefaultServer) {
  fs::path exe = root_ / "Zarn ZARN-ENR-Q7W8E9.app/Contents/MacOS/agent";
  write_file(exe, "binary");
  Args args;
  args.executable = exe;
  auto found = load_launch_enrollment_file(args);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->enrollment.token, "ZARN-ENR-Q7W8E9");
  // With nothing staged or embedded, the bundle name supplies the 15-character token and
  // default_server_url the server, with the executable as the source.
  EXPECT_EQ(found->enrollment.token.size(), 15U);
  EXPECT_EQ(found->enrollment.server_url, default_server_url());
  EXPECT_EQ(found->source, exe);
}

TEST(DeviceName, TrimmedHostNameOrFallback) {
  EXPECT_EQ(device_name_from_host_name("  desk-01\n"), "desk-01");
  // Empty, blank and absent host names all fall back to "linux-pc".
  EXPECT_EQ(device_name_from_host_name(""), "linux-pc");
  EXPECT_EQ(device_name_from_host_name("  \t"), "linux-pc");
  EXPECT_EQ(device_name_from_host_name(std::nullopt), "linux-pc");
  // The real host lookup must yield some name, even if only the fallback.
  EXPECT_FALSE(detect_device_name().empty());
}

}  // namespace
}  // namespace zarn::agent
