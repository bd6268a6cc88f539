#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "updater/update_file.hpp"

namespace zarn::updater {
namespace {

namespace fs = std::filesystem;

TEST(PackageFormat, OnlyAsciiLettersAndDigits) {
  for (const char* good : {"deb", "DEB", "rpm", "tar0", "7z"}) EXPECT_TRUE(is_valid_package_format(good)) << good;
  for (const char* bad : {"", "tar.gz", "../deb", "deb/", "de b", "deb\n", "d-eb", "d_eb", "deb\xc3\xa9", ".", "x;rm"}) {
    EXPECT_FALSE(is_valid_package_format(bad)) << bad;
  }
}

// Points the system temporary directory at a fresh folder for one test.
class UpdateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zarn-update-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
    if (const char* old = getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(temp_);
  }
  fs::path temp_;
  std::optional<std::string> saved_;
};

TEST_F(UpdateFileTest, PrivateDirectoryOfItsOwnAndTheFormatAsExtension) {
  auto first = UpdateFile::create("deb");
  auto second = UpdateFile::create("deb");
  ASSERT_TRUE(first.ok()) << first.error().render();
  ASSERT_TRUE(second.ok()) << second.error().render();
  EXPECT_EQ(first->path().filename(), "zarnsupport-host-agent-update.deb");
  EXPECT_EQ(first->path().parent_path().parent_path(), temp_);
  EXPECT_NE(first->path().parent_path(), second->path().parent_path());
  struct stat info {};
  ASSERT_EQ(::stat(first->path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700U);
  ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0U);

  ASSERT_TRUE(first->write("package bytes").ok());
  ASSERT_TRUE(first->close().ok());
  std::ifstream in(first->path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "package bytes");

  fs::path directory = first->path().parent_path();
  first->remove();
  EXPECT_FALSE(fs::exists(directory));
}

TEST_F(UpdateFileTest, RefusesAnUnusableFormatWithoutTouchingTheDisk) {
  EXPECT_FALSE(UpdateFile::create("../x").ok());
  EXPECT_FALSE(UpdateFile::create("").ok());
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(UpdateFileTest, ReportsATemporaryDirectoryItCannotUse) {
  setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
  auto file = UpdateFile::create("deb");
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().render().find("No such file or directory"), std::string::npos) << file.error().render();
}

}  // namespace
}  // namespace zarn::updater
