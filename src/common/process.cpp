#include "common/process.hpp"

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

namespace zarn {
namespace {

// Every child gets only the standard streams: the service holds listeners and connections that
// Asio and libcurl open without close-on-exec, and a child (xset, dpkg's maintainer scripts) may
// outlive the call or the process.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Error system_error(int code) { return Error(std::strerror(code)); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Waits for `pid`, retrying through signals: 0 with its waitpid status, or the errno.
int wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

ProcessExit wait_or_unknown(pid_t pid) {
  int status = 0;
  return ProcessExit{wait_for(pid, status) == 0 ? status : -1};
}

// posix_spawnp of a non-empty argv after `actions`, then closing every descriptor above the
// standard ones: 0 with `pid` set, or the errno. glibc reports a failed exec (missing program)
// this way too.
int spawn(const std::vector<std::string>& argv, FileActions& actions, char* const* envp, pid_t& pid) {
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  // Last, so the descriptors the earlier actions dup from are still there for them.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); rc != 0) return rc;
  return ::posix_spawnp(&pid, args[0].c_str(), actions.get(), nullptr, arg_pointers.data(), envp);
}

}  // namespace

bool ProcessExit::success() const {
  return wait_status >= 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::optional<int> ProcessExit::exit_code() const {
  if (wait_status >= 0 && WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return std::nullopt;
}

std::string exit_status_text(int wait_status) {
  if (wait_status < 0) return "unknown wait status";
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string text = "signal: " + std::to_string(sig);
    if (abbrev != nullptr) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "unrecognised wait status " + std::to_string(wait_status);
}

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

Result<ProcessExit> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  pid_t pid = -1;
  FileActions actions;
  auto environment = lock_environment_for_reading();
  int rc = spawn(argv, actions, environ, pid);
  environment.unlock();
  if (rc != 0) return fail(system_error(rc).context("failed to start " + argv[0]));
  int status = 0;
  if (int err = wait_for(pid, status); err != 0) return fail(system_error(err));
  return ProcessExit{status};
}

Result<ProgramOutput> run_capturing_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("empty command line");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  auto lock = lock_environment_for_reading();
  int rc = spawn(argv, actions, environ, pid);
  lock.unlock();
  write_end.reset();
  if (rc != 0) return fail(os_error_text(rc));
  ProgramOutput output;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.standard_output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  output.exit = wait_or_unknown(pid);
  return output;
}

Result<ProcessExit> run_with_environment(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::optional<std::string>>& changes) {
  if (argv.empty()) return fail("empty command line");
  std::vector<std::string> env;
  auto lock = lock_environment_for_reading();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto name = text.substr(0, text.find('='));
    if (changes.find(name) == changes.end()) env.push_back(std::move(text));
  }
  lock.unlock();
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  auto env_pointers = pointers(env);
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Only the status matters; a helper's usage text (xset on a server without DPMS) must not
  // land in the agent's console.
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (int rc = spawn(argv, actions, env_pointers.data(), pid); rc != 0) return fail(os_error_text(rc));
  return wait_or_unknown(pid);
}

Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd) {
  // Everything the children touch is prepared before fork: only async-signal-safe calls follow.
  std::vector<std::string> storage;
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(storage);
  std::string program_path = program.string();
  std::string dir = cwd.string();
  const long max_fd = ::sysconf(_SC_OPEN_MAX);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(system_error(errno));
  auto environment = lock_environment_for_reading();  // the child copies environ as it is now
  pid_t middle = ::fork();
  environment.unlock();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(system_error(err));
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
  int middle_status = 0;
  const int wait_error = wait_for(middle, middle_status);
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (wait_error != 0) return fail(system_error(wait_error));
  if (!WIFEXITED(middle_status) || WEXITSTATUS(middle_status) != 0) return fail("fork failed");
  if (got == static_cast<ssize_t>(sizeof child_errno)) return fail(system_error(child_errno));
  return {};
}

}  // namespace zarn
