#include "updater/update_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace zarn::updater {
namespace {

constexpr std::string_view kFileStem = "zarnsupport-host-agent-update.";
constexpr std::string_view kDirectoryPattern = "zarnsupport-host-agent-update-XXXXXX";

Error os_error(int code) { return Error(std::strerror(code)); }

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_valid_package_format(std::string_view format) {
  return !format.empty() && std::all_of(format.begin(), format.end(), is_ascii_alnum);
}

Result<UpdateFile> UpdateFile::create(std::string_view format) {
  if (!is_valid_package_format(format)) return fail("unusable package format");
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(Error(ec.message()).context("no temporary directory"));
  // mkdtemp picks an unused name and creates the directory with mode 0700.
  std::string directory = (temp / kDirectoryPattern).string();
  if (::mkdtemp(directory.data()) == nullptr) return fail(os_error(errno).context(directory));
  std::filesystem::path path = std::filesystem::path(directory) / (std::string(kFileStem) + std::string(format));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    ::rmdir(directory.c_str());
    return fail(os_error(err).context(path.string()));
  }
  return UpdateFile(std::move(path), fd);
}

UpdateFile::UpdateFile(UpdateFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

UpdateFile& UpdateFile::operator=(UpdateFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UpdateFile::~UpdateFile() { (void)close(); }

Status UpdateFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("the file is closed");
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status UpdateFile::close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // The data is checked after this, so a failed close (a lost write) must not pass silently.
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
  return {};
}

void UpdateFile::remove() noexcept {
  (void)close();
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  ::rmdir(path_.parent_path().c_str());
}

}  // namespace zarn::updater
