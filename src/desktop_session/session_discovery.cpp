/*
 * Finds the X display and authority file of the desktop on seat0. It first asks loginctl for the
 * active session and reads its leader's environment, and otherwise scans /proc for Xorg server
 * processes. discover_graphical_session sets the order: a Wayland session ends the search with an
 * error, a complete logind answer wins outright, and a partial one still supplies the display used
 * to choose among scanned servers. The scan reads each server's command line for -auth and a ':'
 * argument, and falls back to matching the process's socket inodes against /proc/net/unix. Every
 * path comes from DiscoverySources, so a fixture tree and script can take the place of the real
 * system.
 */
#include "desktop_session/session_discovery.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/process.hpp"
#include "common/env.hpp"

namespace zarn::desktop_session::discovery {

namespace fs = std::filesystem;

namespace {

// Empty text counts as all digits, so callers that need at least one digit check length or
// emptiness themselves.
bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Gives none when the file cannot be opened or a read error occurs; an empty file gives an empty
// string.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Empty pieces are kept, including the one after a trailing NUL: "A=1\0B=2\0" (8 bytes) gives
// "A=1", "B=2" and "", because the loop runs while start <= size. An empty block gives one empty
// piece.
std::vector<std::string_view> split_nul(std::string_view block) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= block.size()) {
    auto end = block.find('\0', start);
    if (end == std::string_view::npos) end = block.size();
    pieces.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Splits on spaces, tabs and other blanks but not on newlines, since callers split lines first.
// Runs of blanks produce no empty fields.
std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Decides by the file name the exe link points to, so an Xorg binary in any directory matches. An
// unreadable link counts as not Xorg.
bool is_xorg_executable(const fs::path& proc_dir) {
  std::error_code ec;
  auto target = fs::read_symlink(proc_dir / "exe", ec);
  if (ec) return false;
  auto name = target.filename().string();
  // A server whose binary a package update replaced shows its old path with this suffix.
  constexpr std::string_view kReplaced = " (deleted)";
  if (name.ends_with(kReplaced)) name.resize(name.size() - kReplaced.size());
  return name == "Xorg" || name == "X";
}

// The processes of the Xorg servers that can serve as a session, in directory-listing order.
std::vector<LinuxGraphicalSession> scan_xorg_processes(const fs::path& proc_root) {
  std::vector<LinuxGraphicalSession> candidates;
  // Read once for all processes. When it is missing, the socket fallback finds nothing and only
  // displays from command lines count.
  std::string net_unix = read_bytes(proc_root / "net" / "unix").value_or("");
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return candidates;
  // An error while listing stops the scan, but the servers already found are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string pid = it->path().filename().string();
    // Only numeric entries are processes; /proc also holds other names such as self and net.
    if (pid.empty() || !is_valid_utf8(pid) || !all_ascii_digits(pid)) continue;
    fs::path dir = proc_root / pid;
    if (!is_xorg_executable(dir)) continue;
    auto cmdline = read_bytes(dir / "cmdline");
    if (!cmdline) continue;
    auto from_socket = socket_display(net_unix, process_socket_inodes(proc_root, pid));
    auto found = xorg_display_and_authority(*cmdline, from_socket);
    // A server without an -auth argument, or whose authority is not an absolute path to a regular
    // file, is dropped.
    if (!found || !is_absolute_regular_file(found->authority)) continue;
    candidates.push_back(LinuxGraphicalSession{found->display, found->authority, std::nullopt});
  }
  return candidates;
}

// What the active session yielded: a full session, only its Display property, or the fact that it
// is Wayland, which ends discovery.
struct LogindOutcome {
  std::optional<LinuxGraphicalSession> session;
  std::optional<std::string> display;  // remembered for the choice among scanned servers
  bool wayland = false;
};

LogindOutcome try_logind(const DiscoverySources& sources, const std::string& session_id) {
  LogindOutcome outcome;
  const auto& loginctl = sources.loginctl;
  // Only an explicit Type of wayland stops here. A failed query falls through to X discovery.
  auto type = command_value(loginctl, "show-session", session_id, "--property=Type", "--value");
  if (type && *type == "wayland") {
    outcome.wayland = true;
    return outcome;
  }
  // The Display property is taken before the leader, so it still reaches the scan when the leader
  // or its environment cannot be read.
  outcome.display = command_value(loginctl, "show-session", session_id, "--property=Display", "--value");
  auto leader = command_value(loginctl, "show-session", session_id, "--property=Leader", "--value");
  if (!leader) return outcome;
  // The leader's environment supplies XAUTHORITY, and also DISPLAY when logind reported none.
  auto environ_block = read_bytes(sources.proc_root / *leader / "environ");
  if (!environ_block) return outcome;
  auto display = outcome.display ? outcome.display : environment_value(*environ_block, "DISPLAY");
  if (!display) return outcome;
  auto authority = environment_value(*environ_block, "XAUTHORITY");
  if (!authority || !is_absolute_regular_file(*authority)) return outcome;
  outcome.session = LinuxGraphicalSession{*display, *authority, session_id};
  return outcome;
}

}  // namespace

std::optional<std::string> command_value(const std::string& loginctl, const std::string& a, const std::string& b,
                                         const std::string& c, const std::string& d) {
  // Runs loginctl with exactly four arguments. A start failure, a nonzero exit and output that
  // trims to nothing all give none, so callers cannot tell an absent property from a failed
  // command.
  auto output = run_capturing_output({loginctl, a, b, c, d});
  if (!output || !output->exit.success()) return std::nullopt;
  if (!is_valid_utf8(output->standard_output)) return std::nullopt;
  auto value = trim_copy(output->standard_output);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> environment_value(std::string_view block, std::string_view name) {
  std::string prefix = std::string(name) + "=";
  for (auto entry : split_nul(block)) {
    if (!is_valid_utf8(entry)) continue;
    // Compares the whole NAME= prefix, so DISPLAY does not match "DISPLAYX=1". The first matching
    // entry wins, and its value may be empty.
    if (entry.substr(0, prefix.size()) == prefix) return std::string(entry.substr(prefix.size()));
  }
  return std::nullopt;
}

std::set<std::string> process_socket_inodes(const fs::path& proc_root, std::string_view pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  // When the fd directory cannot be listed, the set is empty and only the command line can give a
  // display.
  fs::directory_iterator it(proc_root / std::string(pid) / "fd", ec);
  if (ec) return inodes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code link_ec;
    auto target = fs::read_symlink(it->path(), link_ec);
    if (link_ec) continue;
    std::string text = target.string();
    constexpr std::string_view kPrefix = "socket:[";
    // Targets look like "socket:[12345]". The length test of at least 10 ensures at least one
    // character lies between the brackets.
    if (text.size() < 10 || text.compare(0, kPrefix.size(), kPrefix) != 0 || text.back() != ']') continue;
    auto digits = std::string_view(text).substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    if (all_ascii_digits(digits)) inodes.insert(std::string(digits));
  }
  return inodes;
}

std::optional<std::string> socket_display(std::string_view net_unix, const std::set<std::string>& inodes) {
  constexpr std::string_view kSocketPrefix = "/tmp/.X11-unix/X";
  std::size_t start = 0;
  while (start < net_unix.size()) {
    auto end = net_unix.find('\n', start);
    if (end == std::string_view::npos) end = net_unix.size();
    auto fields = split_white_space(net_unix.substr(start, end - start));
    start = end + 1;
    // The inode is the seventh field and the path the eighth. Unnamed sockets have too few fields,
    // and the header's "Inode" word never matches a digit string.
    if (fields.size() < 8) continue;
    if (inodes.count(std::string(fields[6])) == 0) continue;
    auto path = fields[7];
    while (!path.empty() && path.front() == '@') path.remove_prefix(1);
    if (path.substr(0, kSocketPrefix.size()) != kSocketPrefix) continue;
    auto rest = path.substr(kSocketPrefix.size());
    if (!all_ascii_digits(rest)) continue;
    return ":" + std::string(rest);
  }
  return std::nullopt;
}

std::optional<DisplayAndAuthority> xorg_display_and_authority(std::string_view cmdline,
                                                              const std::optional<std::string>& socket_display) {
  std::vector<std::string_view> pieces;
  for (auto piece : split_nul(cmdline)) {
    if (!piece.empty() && is_valid_utf8(piece)) pieces.push_back(piece);
  }
  std::optional<std::string> authority;
  // Only the first -auth counts. If it is the last piece there is no authority, and the search
  // stops anyway.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] == "-auth") {
      if (i + 1 < pieces.size()) authority = std::string(pieces[i + 1]);
      break;
    }
  }
  std::optional<std::string> display;
  // The ':' argument is only sought once an authority exists, since without one the result is none
  // regardless.
  if (authority) {
    for (auto piece : pieces) {
      // Pieces were filtered to non-empty, so front() is valid. For "Xorg\0:1\0-auth\0/run/a" the
      // result is display ":1" and authority "/run/a".
      if (piece.front() == ':') {
        display = std::string(piece);
        break;
      }
    }
  }
  // A display from the command line takes precedence over the socket display when both exist.
  if (!display) display = socket_display;
  if (!authority || !display) return std::nullopt;
  return DisplayAndAuthority{*display, *authority};
}

bool is_absolute_regular_file(const std::string& path) {
  fs::path p(path);
  if (!p.is_absolute()) return false;
  std::error_code ec;
  // Follows symlinks. Errors such as a missing file give false instead of throwing.
  return fs::is_regular_file(p, ec);
}

Result<LinuxGraphicalSession> discover_graphical_session(const DiscoverySources& sources) {
  std::optional<std::string> logind_display;
  // When loginctl fails or reports no active session, discovery goes straight to the process scan.
  auto active = command_value(sources.loginctl, "show-seat", "seat0", "--property=ActiveSession", "--value");
  if (active) {
    auto outcome = try_logind(sources, *active);
    if (outcome.wayland) return fail(std::string(kWaylandSessionMessage));
    if (outcome.session) return *outcome.session;
    logind_display = outcome.display;
  }
  auto candidates = scan_xorg_processes(sources.proc_root);
  if (candidates.empty()) return fail(std::string(kNoSessionMessage));
  // The logind Display picks the matching server. With no match, or no logind display, the first
  // server in directory-listing order is used.
  if (logind_display) {
    for (const auto& candidate : candidates) {
      if (candidate.display == *logind_display) return candidate;
    }
  }
  return candidates.front();
}

Status run_xset(const LinuxGraphicalSession& session, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xset"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto status = run_with_environment(
      argv, {{"DISPLAY", session.display}, {"XAUTHORITY", session.xauthority}, {"WAYLAND_DISPLAY", std::nullopt}});
  if (!status) return std::move(status).error().context("Failed to launch xset");
  if (!status->success()) {
    std::string joined;
    // Joins the arguments with single spaces for the message; for example, {"s","reset"} gives
    // "xset s reset exited with ...".
    for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
    return fail("xset " + joined + " exited with " + status->text());
  }
  return {};
}

}  // namespace zarn::desktop_session::discovery
