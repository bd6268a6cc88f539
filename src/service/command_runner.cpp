#include "service/command_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/env.hpp"

extern char** environ;

namespace zarn::service {
namespace {

Error os_error(int code) { return Error(std::strerror(code)); }

std::vector<char*> c_argv(std::vector<std::string>& storage) {
  std::vector<char*> out;
  out.reserve(storage.size() + 1);
  for (auto& arg : storage) out.push_back(arg.data());
  out.push_back(nullptr);
  return out;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return status;
}

}  // namespace

Result<ProgramExit> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  std::vector<std::string> storage = argv;
  std::vector<char*> args = c_argv(storage);
  pid_t pid = -1;
  // glibc's posix_spawnp reports a failed exec (missing program) as its return value.
  auto environment = lock_environment_for_reading();
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  environment.unlock();
  if (rc != 0) return fail(os_error(rc).context("failed to start " + argv[0]));
  auto status = wait_for(pid);
  if (!status) return std::move(status).error();
  if (WIFEXITED(*status)) return ProgramExit{WEXITSTATUS(*status), 0};
  return ProgramExit{std::nullopt, WIFSIGNALED(*status) ? WTERMSIG(*status) : 0};
}

std::string ProgramExit::describe() const {
  if (code) return "exit status: " + std::to_string(*code);
  std::string text = "signal: " + std::to_string(signal);
  if (const char* abbrev = ::sigabbrev_np(signal); abbrev != nullptr) text += std::string(" (SIG") + abbrev + ")";
  return text;
}

Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd) {
  // Everything the children touch is prepared before fork: only async-signal-safe calls follow.
  std::vector<std::string> storage;
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv = c_argv(storage);
  std::string program_path = program.string();
  std::string dir = cwd.string();
  const long max_fd = ::sysconf(_SC_OPEN_MAX);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error(errno));
  auto environment = lock_environment_for_reading();  // the child copies environ as it is now
  pid_t middle = ::fork();
  environment.unlock();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(os_error(err));
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    // The runtime lives on long after us: it must not hold our listeners, sockets or files.
    // Marked close-on-exec rather than closed, so the report pipe still works if exec fails.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (long fd = 3; fd < max_fd; ++fd) {
        if (fd != report[1]) ::close(static_cast<int>(fd));
      }
    }
    int err = 0;
    if (::chdir(dir.c_str()) != 0) {
      err = errno;
    } else {
      ::execv(program_path.c_str(), argv.data());
      err = errno;
    }
    [[maybe_unused]] auto written = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  auto middle_status = wait_for(middle);
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (!middle_status) return std::move(middle_status).error();
  if (!WIFEXITED(*middle_status) || WEXITSTATUS(*middle_status) != 0) return fail("fork failed");
  if (got == static_cast<ssize_t>(sizeof child_errno)) return fail(os_error(child_errno));
  return {};
}

}  // namespace zarn::service
