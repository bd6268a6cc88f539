// The window's preference and history files: their exact text, strict reading and the atomic
// replacement.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/atomic_file.hpp"
#include "app/ui_files.hpp"
#include "support/temp_env.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary through rdbuf so the bytes on disk, including any trailing newline, are
// compared exactly.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UiFiles, ExactText) {
  // Two-space indentation and no newline after the closing brace.
  EXPECT_EQ(serialize_ui_prefs(UiPrefs{true}), "{\n  \"dark_mode\": true\n}");
  // An empty history is the two characters "[]" with no line breaks.
  EXPECT_EQ(serialize_session_history({}), "[]");
  // Records keep the order given, and a missing ended_at is written as null rather than left out.
  EXPECT_EQ(serialize_session_history({{"s1", 10, std::nullopt, "active"}, {"s0", 1, 5, "ended"}}),
            "[\n  {\n    \"id\": \"s1\",\n    \"started_at\": 10,\n    \"ended_at\": null,\n    \"outcome\": \"active\"\n"
            "  },\n  {\n    \"id\": \"s0\",\n    \"started_at\": 1,\n    \"ended_at\": 5,\n    \"outcome\": \"ended\"\n  }\n]");
}

TEST(UiFiles, StrictReading) {
  // A missing dark_mode reads as false, and an unknown key such as "other" is ignored.
  EXPECT_EQ(parse_ui_prefs("{}").value(), UiPrefs{false});
  EXPECT_EQ(parse_ui_prefs("{\"dark_mode\":true,\"other\":1}").value(), UiPrefs{true});
  // Empty input, a non-object, a non-boolean value and a repeated key are each refused outright
  // rather than falling back to a default.
  for (const char* bad : {"", "[]", "{\"dark_mode\":\"yes\"}", "{\"dark_mode\":true,\"dark_mode\":false}"}) {
    EXPECT_FALSE(parse_ui_prefs(bad).ok()) << bad;
  }
  // Unknown fields are skipped and a missing ended_at becomes nullopt.
  auto open = parse_session_history(R"([{"id":"a","started_at":5,"outcome":"errored","x":1}])");
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->at(0), (SessionRecord{"a", 5, std::nullopt, "errored"}));
  // One bad record loses the whole history.
  for (const char* bad : {R"([{"id":"a","started_at":5,"outcome":"ended"},{"id":"b","outcome":"ended"}])",
                          R"([{"id":"a","started_at":-1,"outcome":"ended"}])",
                          R"([{"id":"a","id":"b","started_at":1,"outcome":"ended"}])", R"({"id":"a"})"}) {
    // A missing started_at, a negative time, a repeated key or a top-level object each fail the
    // whole parse.
    EXPECT_FALSE(parse_session_history(bad).ok()) << bad;
  }
}

TEST(UiFiles, LiveBesideTheConfigurationFile) {
  agent::test::TempEnv env;
  agent::Args args;
  // With no config_path set, the file sits in the "agent" directory under the temporary root.
  EXPECT_EQ(ui_prefs_path(args), env.root() / "agent" / "zarn_ui_prefs.json");
  args.config_path = env.root() / "elsewhere" / "my.json";
  // With config_path set, the file takes that path's directory and its own fixed name; the
  // configuration file's name plays no part.
  EXPECT_EQ(session_history_path(args), env.root() / "elsewhere" / "zarn_session_history.json");
  args.config_path = "bare.json";
  // A bare file name has no directory part, so the result is the bare relative name.
  EXPECT_EQ(ui_prefs_path(args), fs::path("zarn_ui_prefs.json"));
}

TEST(UiFiles, WritesReplaceAtomicallyAndNeverCreateTheDirectory) {
  agent::test::TempEnv env;
  agent::Args args;
  // Writing fails while the directory is missing, and the check below shows it is not created as a
  // side effect.
  EXPECT_FALSE(write_ui_prefs(args, true).ok());
  EXPECT_FALSE(fs::exists(env.root() / "agent"));

  fs::create_directories(env.root() / "agent");
  ASSERT_TRUE(write_ui_prefs(args, true).ok());
  ASSERT_TRUE(save_history(args, {{"s1", 1, std::nullopt, "active"}}).ok());
  // Rewriting replaces the earlier content rather than appending to it.
  ASSERT_TRUE(write_ui_prefs(args, false).ok());
  EXPECT_EQ(read(ui_prefs_path(args)), "{\n  \"dark_mode\": false\n}");
  EXPECT_EQ(read_ui_prefs(args), UiPrefs{false});
  EXPECT_EQ(read_session_history(args).size(), 1U);
  struct stat info {};
  ASSERT_EQ(::stat(ui_prefs_path(args).c_str(), &info), 0);
  // The replaced file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  // Only the two files: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.root() / "agent"), fs::directory_iterator()), 2);
}

TEST(UiFiles, UnreadableFilesGiveTheDefaults) {
  agent::test::TempEnv env;
  agent::Args args;
  fs::create_directories(env.root() / "agent");
  // Missing files give the defaults: dark mode off and an empty history.
  EXPECT_FALSE(read_ui_prefs(args));
  EXPECT_TRUE(read_session_history(args).empty());
  // A directory, a FIFO and invalid UTF-8 in the files' places.
  fs::create_directories(ui_prefs_path(args));
  ASSERT_EQ(::mkfifo(session_history_path(args).c_str(), 0600), 0);
  EXPECT_FALSE(read_ui_prefs(args));
  EXPECT_TRUE(read_session_history(args).empty());
  fs::remove(session_history_path(args));
  // The temporary ofstream is flushed and closed at the end of this statement, before the read
  // below.
  std::ofstream(session_history_path(args)) << "[{\"id\":\"\xff\",\"started_at\":1,\"outcome\":\"ended\"}]";
  EXPECT_TRUE(read_session_history(args).empty());
  EXPECT_FALSE(read_whole_file(session_history_path(args), 8).ok());
}

}  // namespace
}  // namespace zarn::app
