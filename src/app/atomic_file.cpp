#include "app/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::app {
namespace {

Error os_error(const std::string& what, int code) { return Error(std::strerror(code)).context(what); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
  Descriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return fail(os_error("create " + temp, errno));

  auto written = [&]() -> Status {
    if (::fchmod(file.get(), mode) != 0) return fail(os_error("chmod " + temp, errno));
    if (auto status = write_all(file.get(), content); !status) return status;
    if (::fsync(file.get()) != 0) return fail(os_error("fsync " + temp, errno));
    if (file.close() != 0) return fail(os_error("close " + temp, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error("rename " + temp, errno));
    return {};
  }();
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself reaches the disk with the directory.
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking open: a FIFO put in the file's place must not hang the reader.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return fail(os_error("open " + path.string(), errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error("stat " + path.string(), errno));
  if (!S_ISREG(info.st_mode)) return fail(Error(path.string() + " is not a regular file"));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("read " + path.string(), errno));
    }
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
      return fail(Error(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes"));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace zarn::app
