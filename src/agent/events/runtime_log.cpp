#include "agent/events/runtime_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include "common/mutex.hpp"
#include <system_error>
#include <vector>

#include "common/paths.hpp"
#include "common/clock.hpp"
#include "common/env.hpp"

namespace zarn::agent {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Rotation renames the file under other writers of this process; one at a time.
Mutex& rotation_mutex() {
  static Mutex mutex;
  return mutex;
}

int open_log(const std::filesystem::path& path) {
  // Lines can hold session ids, tenant names and what a technician typed: for this user only.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
}

bool usable(const struct stat& info, const RuntimeLogFileRules& rules) {
  if (!S_ISREG(info.st_mode)) return false;
  return !rules.own_file_only || info.st_uid == ::geteuid();
}

// Moves a full log aside as "<name>.1" when `path` still names the file `info` describes (another
// writer may have rotated it already), so the caller's next open starts a fresh file.
void rotate(const std::filesystem::path& path, const struct stat& info) {
  struct stat current {};
  if (::lstat(path.c_str(), &current) != 0 || current.st_ino != info.st_ino || current.st_dev != info.st_dev) return;
  std::filesystem::path previous = path;
  previous += ".1";
  if (::rename(path.c_str(), previous.c_str()) != 0) {
    // The old copy cannot be replaced (another user's file in a sticky directory): start over
    // in place rather than grow without bound.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0) {
      struct stat opened {};
      if (::fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino && opened.st_uid == ::geteuid()) {
        (void)::ftruncate(fd, 0);
      }
      ::close(fd);
    }
  }
}

}  // namespace

std::string format_runtime_log_line(std::uint64_t unix_seconds, std::string_view text) {
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  line.append(text);
  line += '\n';
  return line;
}

void append_line_to_log_file(const std::filesystem::path& path, std::string_view line,
                             const RuntimeLogFileRules& rules) noexcept {
  try {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    auto fd = std::make_unique<FileDescriptor>(open_log(path));
    if (fd->get() < 0) return;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || !usable(info, rules)) return;
    if (static_cast<std::uint64_t>(info.st_size) >= rules.rotate_at_bytes) {
      {
        MutexLock lock(rotation_mutex());
        rotate(path, info);
      }
      fd = std::make_unique<FileDescriptor>(open_log(path));
      if (fd->get() < 0 || ::fstat(fd->get(), &info) != 0 || !usable(info, rules)) return;
    }
    // A file left readable by others from before is narrowed to what a new one gets.
    if ((info.st_mode & 0077) != 0 && info.st_uid == ::geteuid()) (void)::fchmod(fd->get(), 0600);
    ssize_t written = 0;
    do {
      written = ::write(fd->get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
  } catch (...) {
    // Reporting must never stop the caller (allocation failure is the only thrower here).
  }
}

void append_runtime_log_line(std::string_view text) noexcept {
  try {
    std::string line = format_runtime_log_line(unix_seconds(system_clock().system_now()), text);
    append_line_to_log_file(runtime_log_path(), line, {});
    if (auto temp = env_var("TEMP")) {
      append_line_to_log_file(std::filesystem::path(*temp) / kRuntimeLogFileName, line,
                              RuntimeLogFileRules{.own_file_only = true});
    }
  } catch (...) {
    // Reporting must never stop the caller (allocation failure is the only thrower here).
  }
}

}  // namespace zarn::agent
