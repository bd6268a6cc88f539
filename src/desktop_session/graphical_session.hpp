#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace zarn::desktop_session {

// The X server that owns the seat, and the authority file that lets us in.
struct LinuxGraphicalSession {
  std::string display;      // ":0", verbatim from logind or the server
  std::string xauthority;   // absolute path of an existing regular file
  std::optional<std::string> session_id;  // only when found through logind's active session

  friend bool operator==(const LinuxGraphicalSession&, const LinuxGraphicalSession&) = default;
};

// Where discovery looks. The defaults read the real system; tests point them at a fixture
// /proc tree and a stand-in loginctl script.
struct DiscoverySources {
  std::filesystem::path proc_root = "/proc";
  std::string loginctl = "loginctl";  // looked up in PATH unless it contains a slash
};

// Resolves the session once at the start of a technician session: keeps the process's own
// DISPLAY/XAUTHORITY when they point at a usable server, otherwise discovers through `sources`
// and publishes the result through the environment (DISPLAY, XAUTHORITY set; WAYLAND_DISPLAY
// removed). Serialised with refresh by one process-wide lock. Any thread.
Result<LinuxGraphicalSession> prepare_graphical_session(const DiscoverySources& sources = {});

// Always discovers anew through `sources` and, on success, publishes through the environment.
// Called when an X call fails (capture threads, the input loop). Serialised by the process-wide
// lock.
Result<LinuxGraphicalSession> refresh_graphical_session(const DiscoverySources& sources = {});

// Turns the monitor on and resets the screen saver through xset; fails only when both fail.
// Takes no lock. Any thread; blocks until xset exits.
Status wake_graphical_session(const LinuxGraphicalSession& session);

}  // namespace zarn::desktop_session
