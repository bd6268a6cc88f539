#include "service/runtime_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zarn::service {
namespace {

namespace fs = std::filesystem;

std::string with_payload(const std::string& program, const std::string& payload) {
  std::string bytes = program + payload;
  std::uint64_t length = payload.size();
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes + "ZARNHOSTEMBED1";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RuntimeCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zarn-runtime-copy-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(ProgramImageLength, CutsOnlyAWellFormedTrailer) {
  const std::string program(5000, 'p');
  EXPECT_EQ(program_image_length(with_payload(program, std::string(1000, 'j'))), 5000U);
  EXPECT_EQ(program_image_length(program), 5000U);
  EXPECT_EQ(program_image_length(with_payload("", "")), 0U);
  // A length larger than the file keeps the whole file.
  std::string lying = with_payload(program, "x");
  lying[lying.size() - 15] = '\x7f';  // top byte of the length
  EXPECT_EQ(program_image_length(lying), lying.size());
  EXPECT_EQ(program_image_length("ZARNHOSTEMBED1"), 14U);
}

TEST_F(RuntimeCopy, CopyDropsThePayloadAndIsExecutable) {
  const std::string program(4096, 'e');
  write_file(dir_ / "source", with_payload(program, std::string(1000, '{')));
  const fs::path destination = dir_ / "nested" / "ZarnHostAgent-Linux";
  ASSERT_TRUE(install_linux_runtime_copy(dir_ / "source", destination));
  EXPECT_EQ(read_file(destination), program);
  EXPECT_EQ(fs::file_size(dir_ / "source") - fs::file_size(destination), 1022U);
  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755U);
  for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "ZarnHostAgent-Linux");  // no temporary left behind
  }
}

TEST_F(RuntimeCopy, SameFileWithoutPayloadIsNotRewrittenButWithPayloadIsCut) {
  const fs::path self = dir_ / "agent";
  write_file(self, "program");
  const auto before = fs::last_write_time(self);
  fs::last_write_time(self, before - std::chrono::hours(1));
  const auto aged = fs::last_write_time(self);
  ASSERT_TRUE(install_linux_runtime_copy(self, self));
  EXPECT_EQ(fs::last_write_time(self), aged);

  write_file(self, with_payload("program", "payload"));
  ASSERT_TRUE(install_linux_runtime_copy(self, self));
  EXPECT_EQ(read_file(self), "program");
}

TEST_F(RuntimeCopy, ErrorsCarryTheirContext) {
  auto missing = install_linux_runtime_copy(dir_ / "absent", dir_ / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to read Linux host-agent binary " + (dir_ / "absent").string());
  auto bare = install_linux_runtime_copy(dir_ / "absent", "ZarnHostAgent-Linux");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "Invalid Linux runtime destination ZarnHostAgent-Linux");
}

}  // namespace
}  // namespace zarn::service
