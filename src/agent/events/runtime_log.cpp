#include "agent/events/runtime_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/paths.hpp"
#include "common/clock.hpp"
#include "common/env.hpp"

namespace zarn::agent {
namespace {

void append_to(const std::filesystem::path& path, std::string_view line) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t written = 0;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace

std::string format_runtime_log_line(std::uint64_t unix_seconds, std::string_view text) {
  std::string line = "[" + std::to_string(unix_seconds) + "] ";
  line.append(text);
  line += '\n';
  return line;
}

void append_runtime_log_line(std::string_view text) noexcept {
  try {
    std::string line = format_runtime_log_line(unix_seconds(system_clock().system_now()), text);
    append_to(runtime_log_path(), line);
    if (auto temp = env_var("TEMP")) append_to(std::filesystem::path(*temp) / kRuntimeLogFileName, line);
  } catch (...) {
    // Reporting must never stop the caller (allocation failure is the only thrower here).
  }
}

}  // namespace zarn::agent
