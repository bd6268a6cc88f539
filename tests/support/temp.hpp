#pragma once

#include <cstddef>
#include <string>

namespace zarn::test {

// `bytes` random bytes from /dev/urandom as lowercase hex (tokens, cookies).
std::string random_hex(std::size_t bytes);

// A fresh private directory under the system's temp directory, named `<prefix>-XXXXXX`.
// The caller removes it. Throws std::runtime_error when it cannot be made.
std::string make_temp_dir(const std::string& prefix);

// make_temp_dir() that removes the directory and everything in it on destruction.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) : path_(make_temp_dir(prefix)) {}
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zarn::test
