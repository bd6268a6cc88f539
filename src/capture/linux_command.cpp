#include "capture/linux_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/env.hpp"

extern char** environ;

namespace zarn::capture {

namespace {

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

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

Result<pid_t> spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
                    char* const* envp) {
  if (argv.empty()) return fail("empty command line");
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0].c_str(), actions, nullptr, arg_pointers.data(), envp);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

}  // namespace

Result<CommandOutput> run_capturing_output(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto lock = lock_environment_for_reading();  // the child inherits environ as it is now
  auto pid = spawn(argv, actions.get(), environ);
  lock.unlock();
  write_end.reset();
  if (!pid) return std::move(pid).error();
  CommandOutput output;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.standard_output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  output.wait_status = wait_for(*pid);
  return output;
}

Result<int> run_with_environment(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::optional<std::string>>& changes) {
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
  auto pid = spawn(argv, actions.get(), env_pointers.data());
  if (!pid) return std::move(pid).error();
  return wait_for(*pid);
}

bool exited_successfully(int wait_status) {
  return wait_status >= 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string exit_status_text(int wait_status) {
  if (wait_status < 0) return "unknown wait status";
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    const char* abbrev = sigabbrev_np(sig);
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

}  // namespace zarn::capture
