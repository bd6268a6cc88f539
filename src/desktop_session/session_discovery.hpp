#pragma once

// The steps of graphical-session discovery, exposed for tests. Nothing here takes the resolver
// lock or touches the process environment.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_session/graphical_session.hpp"
#include "common/result.hpp"

namespace zarn::desktop_session::discovery {

inline constexpr std::string_view kWaylandSessionMessage =
    "The active Linux login session uses Wayland. Zarn Support login-screen control currently "
    "requires an Xorg display-manager session.";
inline constexpr std::string_view kNoSessionMessage =
    "No active Xorg login or desktop session was found. Ensure the display manager is running "
    "under Xorg.";

// Trimmed standard output of `loginctl a b c d`; nullopt when it cannot start, exits non-zero,
// prints invalid UTF-8 or prints only white space.
std::optional<std::string> command_value(const std::string& loginctl, const std::string& a, const std::string& b,
                                         const std::string& c, const std::string& d);

// The value of `name` in a NUL-separated environ block; entries that are not UTF-8 are skipped.
std::optional<std::string> environment_value(std::string_view block, std::string_view name);

// Inode numbers (as digit strings) of the sockets the process holds open.
std::set<std::string> process_socket_inodes(const std::filesystem::path& proc_root, std::string_view pid);

// ":N" of the first /proc/net/unix line whose inode is in `inodes` and whose path (leading '@'
// removed) is /tmp/.X11-unix/X followed only by digits.
std::optional<std::string> socket_display(std::string_view net_unix, const std::set<std::string>& inodes);

struct DisplayAndAuthority {
  std::string display;
  std::string authority;
};
// From an Xorg command line (NUL-separated): the piece after the first "-auth", and the first
// piece starting with ':' (or else the socket display).
std::optional<DisplayAndAuthority> xorg_display_and_authority(std::string_view cmdline,
                                                              const std::optional<std::string>& socket_display);

bool is_absolute_regular_file(const std::string& path);

Result<LinuxGraphicalSession> discover_graphical_session(const DiscoverySources& sources);

// Runs xset with the session's DISPLAY/XAUTHORITY (and no WAYLAND_DISPLAY) in the child only.
Status run_xset(const LinuxGraphicalSession& session, const std::vector<std::string>& args);

}  // namespace zarn::desktop_session::discovery
