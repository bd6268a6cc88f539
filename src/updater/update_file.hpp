#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace zarn::updater {

// A package format usable as the file extension: one or more ASCII letters and digits.
bool is_valid_package_format(std::string_view format);

// The download target: "zarnsupport-host-agent-update.<format>" inside a new directory of its own
// (unique name, mode 0700) under the system temporary directory. The file is created exclusively
// (0600, never through a symbolic link). Closing keeps the file; `remove` deletes it and its
// then-empty directory. One owner; not thread-safe.
class UpdateFile {
 public:
  // `format` must pass is_valid_package_format.
  static Result<UpdateFile> create(std::string_view format);

  UpdateFile(UpdateFile&& other) noexcept;
  UpdateFile& operator=(UpdateFile&& other) noexcept;
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;
  ~UpdateFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes all of `bytes`.
  Status write(std::string_view bytes);
  Status close();
  // Closes and deletes the file, then its directory if empty; errors are ignored.
  void remove() noexcept;

 private:
  UpdateFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace zarn::updater
