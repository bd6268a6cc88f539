#include "service/control_access.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::service {
namespace {

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

template <class Int>
bool parse_number(std::string_view text, int base, Int& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel prints the address as the raw network-order word in native hex, the port in host order.
bool parse_endpoint(std::string_view text, TcpEndpoint& out) {
  auto colon = text.find(':');
  if (colon != 8 || text.size() != 13) return false;
  std::uint32_t raw = 0;
  std::uint16_t port = 0;
  if (!parse_number(text.substr(0, 8), 16, raw) || !parse_number(text.substr(9), 16, port)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&raw);
  out.address = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                std::uint32_t{bytes[3]};
  out.port = port;
  return true;
}

bool same(TcpEndpoint a, TcpEndpoint b) { return a.address == b.address && a.port == b.port; }

}  // namespace

std::optional<uid_t> find_tcp_socket_owner(std::string_view table, TcpEndpoint local, TcpEndpoint remote) {
  // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
  constexpr std::size_t kUid = 7;
  constexpr std::size_t kInode = 9;
  std::size_t pos = 0;
  bool header = true;
  while (pos < table.size()) {
    auto end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    pos = end + 1;
    if (header) {
      header = false;
      continue;
    }
    auto fields = split_fields(line);
    if (fields.size() <= kInode) continue;
    TcpEndpoint entry_local;
    TcpEndpoint entry_remote;
    if (!parse_endpoint(fields[1], entry_local) || !parse_endpoint(fields[2], entry_remote)) continue;
    if (!same(entry_local, local) || !same(entry_remote, remote)) continue;
    std::uint64_t inode = 0;
    uid_t uid = 0;
    if (!parse_number(fields[kInode], 10, inode) || inode == 0) continue;
    if (!parse_number(fields[kUid], 10, uid)) continue;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(TcpEndpoint peer, TcpEndpoint ours) {
  std::ifstream file("/proc/net/tcp");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return find_tcp_socket_owner(text.str(), peer, ours);
}

bool peer_may_send(std::string_view command_type, uid_t peer_uid, uid_t service_uid) {
  if (peer_uid == 0 || peer_uid == service_uid) return true;
  return command_type == "query-state" || command_type == "set-pause" || command_type == "request-reconnect";
}

}  // namespace zarn::service
