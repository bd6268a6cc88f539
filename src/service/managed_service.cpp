#include "service/managed_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/paths.hpp"
#include "common/process.hpp"
#include "service/autostart_entry.hpp"
#include "service/control_client.hpp"
#include "service/runtime_copy.hpp"

namespace zarn::service {
namespace {

using Clock = std::chrono::steady_clock;

Error from_errc(const std::error_code& ec) { return Error(ec.message()); }

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Whether a runtime listens on the control port.
enum class RuntimeReach {
  Answered,
  // Nothing listens (the connection was refused), or what answered is not our runtime.
  Absent,
  // Something holds the port but gave no answer in time: a busy runtime looks like this.
  Silent,
};

RuntimeReach reach_runtime() {
  auto answer = query_service_state();
  if (is_runtime_answer(answer)) return RuntimeReach::Answered;
  if (answer.ok()) return RuntimeReach::Absent;
  // The root cause of a refused connect is the OS text for ECONNREFUSED.
  const Error& cause = answer.error().root_cause();
  if (cause.message() == std::strerror(ECONNREFUSED)) return RuntimeReach::Absent;
  if (answer.error().message().starts_with("Unexpected host-agent service response format")) return RuntimeReach::Absent;
  return RuntimeReach::Silent;
}

bool runtime_answers() { return reach_runtime() == RuntimeReach::Answered; }

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}


// Plain POSIX calls so the caller learns the real cause (permission denied, no space left).
Status write_text_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error(std::strerror(errno)));
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t written = ::write(fd, left.data(), left.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(Error(std::strerror(error)));
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return fail(Error(std::strerror(errno)));
  return {};
}

Status start_per_user(const ServiceLifecycle& lifecycle) {
  const std::filesystem::path data_dir = zarn::shared_host_agent_dir();
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return fail(from_errc(ec).context("Failed to create " + data_dir.string()));

  auto running = lifecycle.current_executable();
  if (!running) {
    return fail(std::move(running).error().context("Failed to resolve current Linux host-agent executable"));
  }
  const std::filesystem::path installed = zarn::shared_host_agent_binary_path();
  std::filesystem::path program = installed;
  if (lies_under(*running, lifecycle.layout.packaged_prefix)) {
    program = *running;
  } else if (auto copied = install_linux_runtime_copy(*running, installed); !copied) {
    return copied;
  }

  auto entry_path = linux_autostart_entry_path();
  if (!entry_path) return std::move(entry_path).error();
  const std::filesystem::path entry_dir = entry_path->parent_path();
  std::filesystem::create_directories(entry_dir, ec);
  if (ec) return fail(from_errc(ec).context("Failed to create " + entry_dir.string()));

  const std::filesystem::path config = zarn::shared_host_agent_config_path();
  if (!file_exists(lifecycle.layout.packaged_autostart)) {
    if (auto written = write_text_file(*entry_path, linux_autostart_entry_text(program, config)); !written) {
      return fail(std::move(written).error().context("Failed to write " + entry_path->string()));
    }
  }

  if (runtime_answers()) return {};

  // What the autostart entry runs: the copy in the data directory, or the packaged executable
  // itself, which is never copied (a copy made earlier would be stale, or missing).
  if (auto launched = launch_detached(program, {"--service", "--config-path", config.string()}, data_dir);
      !launched) {
    return fail(std::move(launched).error().context("Failed to launch " + program.string()));
  }
  return wait_for_linux_background_state(true, lifecycle);
}

// The data directory is ours to delete only when it is a dedicated one. An empty ZARN_AGENT_HOME
// (the current directory) or a fallback onto the home or root directory would otherwise wipe the
// user's files; there only the agent's own files go.
bool is_shared_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty()) return true;
  const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  if (ec) return true;
  if (resolved == resolved.root_path()) return true;
  if (resolved == std::filesystem::weakly_canonical(std::filesystem::current_path(ec), ec)) return true;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    if (resolved == std::filesystem::weakly_canonical(home, ec)) return true;
  }
  return false;
}

// Recursive removal only where the directory is unmistakably the agent's: the one
// ZARN_AGENT_HOME names, or a ZarnSupport/HostAgent data folder. Without HOME and XDG_DATA_HOME
// the data directory falls back to the executable's own folder (/usr/local/bin, say), where only
// the agent's own files may go.
bool is_dedicated_data_directory(const std::filesystem::path& dir) {
  if (is_shared_directory(dir)) return false;
  if (const char* home = std::getenv("ZARN_AGENT_HOME"); home != nullptr && *home != '\0') {
    if (std::filesystem::path(home).lexically_normal() == dir.lexically_normal()) return true;
  }
  std::filesystem::path normal = dir.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return normal.filename() == "HostAgent" && normal.parent_path().filename() == "ZarnSupport";
}

void remove_data_directory(const std::filesystem::path& configured) {
  std::error_code ec;
  // An empty ZARN_AGENT_HOME means the current directory.
  const std::filesystem::path dir = configured.empty() ? std::filesystem::path(".") : configured;
  if (!file_exists(dir)) return;
  if (is_dedicated_data_directory(dir)) {
    std::filesystem::remove_all(dir, ec);
    return;
  }
  for (const char* name : {zarn::kConfigFileName, zarn::kAgentBinaryName, zarn::kRuntimeLogFileName}) {
    std::filesystem::remove(dir / name, ec);
  }
}

}  // namespace

std::string_view managed_service_state_label(ManagedServiceState state) {
  switch (state) {
    case ManagedServiceState::NotInstalled: return "Not installed";
    case ManagedServiceState::Stopped: return "Stopped";
    case ManagedServiceState::Running: return "Running";
    case ManagedServiceState::Starting: return "Starting";
    case ManagedServiceState::Stopping: return "Stopping";
    case ManagedServiceState::Unknown: return "Unknown";
  }
  return "Unknown";
}

Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(from_errc(ec));
  return path;
}

const ServiceLifecycle& system_lifecycle() {
  static const ServiceLifecycle lifecycle{LinuxServiceLayout{}, current_executable_path};
  return lifecycle;
}

ManagedServiceState query_managed_service_state(const ServiceLifecycle& lifecycle) {
  return observe_managed_service_state(lifecycle).value_or(ManagedServiceState::Unknown);
}

std::optional<ManagedServiceState> observe_managed_service_state(const ServiceLifecycle& lifecycle) {
  if (file_exists(lifecycle.layout.unit_file)) {
    auto exit = run_program({"systemctl", "is-active", "--quiet", lifecycle.layout.unit_name});
    if (!exit) return ManagedServiceState::Unknown;
    return exit->success() ? ManagedServiceState::Running : ManagedServiceState::Stopped;
  }
  switch (reach_runtime()) {
    case RuntimeReach::Answered: return ManagedServiceState::Running;
    case RuntimeReach::Silent: return std::nullopt;
    case RuntimeReach::Absent: break;
  }
  auto entry = linux_autostart_entry_path();
  if (!entry) return ManagedServiceState::Unknown;
  if (file_exists(*entry)) return ManagedServiceState::Stopped;
  return file_exists(zarn::shared_host_agent_binary_path()) ? ManagedServiceState::Stopped
                                                             : ManagedServiceState::NotInstalled;
}

Status wait_for_linux_background_state(bool expect_running, const ServiceLifecycle& lifecycle) {
  const auto deadline = Clock::now() + lifecycle.wait_limit;
  // Stopped means gone: a runtime still busy shutting down may hold the port without answering.
  const RuntimeReach wanted = expect_running ? RuntimeReach::Answered : RuntimeReach::Absent;
  while (Clock::now() < deadline) {
    if (reach_runtime() == wanted) return {};
    std::this_thread::sleep_for(lifecycle.poll_interval);
  }
  return fail(std::string("Timed out waiting for Linux host-agent background process to ") +
              (expect_running ? "start" : "stop"));
}

Status start_managed_service(const ServiceLifecycle& lifecycle) {
  if (!file_exists(lifecycle.layout.unit_file)) return start_per_user(lifecycle);
  auto exit = run_program({"pkexec", "systemctl", "start", lifecycle.layout.unit_name});
  if (!exit) return fail(std::move(exit).error().context("Failed to request Linux system-service start"));
  if (!exit->success()) return fail("systemctl start exited with " + exit->text());
  return wait_for_linux_background_state(true, lifecycle);
}

Status stop_managed_service(const ServiceLifecycle& lifecycle) {
  if (file_exists(lifecycle.layout.unit_file)) {
    auto exit = run_program({"pkexec", "systemctl", "stop", lifecycle.layout.unit_name});
    if (!exit) return fail(std::move(exit).error().context("Failed to request Linux system-service stop"));
    if (!exit->success()) return fail("systemctl stop exited with " + exit->text());
    const auto deadline = Clock::now() + lifecycle.wait_limit;
    while (Clock::now() < deadline) {
      if (query_managed_service_state(lifecycle) != ManagedServiceState::Running) return {};
      std::this_thread::sleep_for(lifecycle.poll_interval);
    }
    return fail("Timed out waiting for Linux system service to stop");
  }
  if (!runtime_answers()) return {};
  auto stopped = send_service_control_command(StopCommand{});
  if (!stopped) return std::move(stopped).error();
  return wait_for_linux_background_state(false, lifecycle);
}

Status uninstall_managed_service(const ServiceLifecycle& lifecycle) {
  if (file_exists(lifecycle.layout.packaged_executable)) {
    auto exit = run_program({"pkexec", "dpkg", "--purge", lifecycle.layout.package_name});
    if (!exit) return fail(std::move(exit).error().context("Failed to launch the Linux package removal prompt"));
    if (exit->success()) return {};
    const auto code = exit->exit_code();
    return fail("Linux package removal was cancelled or failed with exit code " +
                (code ? std::to_string(*code) : std::string("unknown")) +
                ". The Host Agent is still installed.");
  }
  (void)stop_managed_service(lifecycle);
  std::error_code ec;
  if (auto entry = linux_autostart_entry_path(); entry && file_exists(*entry)) std::filesystem::remove(*entry, ec);
  remove_data_directory(zarn::shared_host_agent_dir());
  return {};
}

}  // namespace zarn::service
