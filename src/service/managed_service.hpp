#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace zarn::service {

enum class ManagedServiceState : std::uint8_t {
  NotInstalled = 0,
  Stopped = 1,
  Running = 2,
  Starting = 3,
  Stopping = 4,
  Unknown = 5,
};

// "Not installed", "Stopped", ...: what the application shows.
std::string_view managed_service_state_label(ManagedServiceState state);

// Where the system-wide package puts its pieces.
struct LinuxServiceLayout {
  std::filesystem::path unit_file = "/lib/systemd/system/zarnsupport-host-agent.service";
  std::string unit_name = "zarnsupport-host-agent.service";
  std::string package_name = "zarnsupport-host-agent";
  std::filesystem::path packaged_prefix = "/opt/zarnsupport-host-agent";
  std::filesystem::path packaged_executable = "/opt/zarnsupport-host-agent/ZarnHostAgent-Linux";
  std::filesystem::path packaged_autostart =
      "/opt/zarnsupport-host-agent/etc/xdg/autostart/zarnsupport-host-agent-autostart.desktop";
};

// What the lifecycle calls depend on besides the environment, PATH and the control port; tests
// replace the layout and the running executable.
struct ServiceLifecycle {
  LinuxServiceLayout layout;
  std::function<Result<std::filesystem::path>()> current_executable;
  std::chrono::milliseconds wait_limit{10000};
  std::chrono::milliseconds poll_interval{250};
};

// The real layout and /proc/self/exe.
const ServiceLifecycle& system_lifecycle();

Result<std::filesystem::path> current_executable_path();

// All calls below block the calling thread (systemctl/pkexec/dpkg, the control channel and the
// waits for the runtime). Every call re-examines the file system and the control port.

// Only NotInstalled, Stopped, Running and Unknown come out; never fails. A runtime that holds
// the control port but does not answer in time counts as Unknown.
ManagedServiceState query_managed_service_state(const ServiceLifecycle& lifecycle = system_lifecycle());
// The same, but none when a runtime holds the control port and does not answer in time: a slow
// runtime is not a stopped one, so the caller keeps what it knew. Only a refused connection (or
// an answer that is not our runtime's) means no runtime runs.
std::optional<ManagedServiceState> observe_managed_service_state(const ServiceLifecycle& lifecycle = system_lifecycle());

Status start_managed_service(const ServiceLifecycle& lifecycle = system_lifecycle());
Status stop_managed_service(const ServiceLifecycle& lifecycle = system_lifecycle());
Status uninstall_managed_service(const ServiceLifecycle& lifecycle = system_lifecycle());

// Polls the control port every poll interval until a runtime answers (or stops answering).
Status wait_for_linux_background_state(bool expect_running, const ServiceLifecycle& lifecycle = system_lifecycle());

}  // namespace zarn::service
