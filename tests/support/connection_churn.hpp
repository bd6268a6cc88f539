#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/tcp_socket_owner.hpp"

namespace zarn::test {

// How many connect/close cycles a listener must survive: 200,000, fewer under the sanitizers
// (each cycle costs several times as much there), or ZARN_LISTENER_CHURN_CYCLES.
inline long listener_churn_cycles() {
  if (const char* text = std::getenv("ZARN_LISTENER_CHURN_CYCLES")) return std::atol(text);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return 20000;
#endif
#endif
  return 200000;
}

// The resident-memory bound a churn test holds a listener to: AddressSanitizer keeps freed memory
// in its quarantine (up to 256 MiB), so resident memory says nothing about leaks there.
inline long churn_rss_allowance_kib() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return 512L * 1024;
#endif
#endif
  return 2048;
}

// Resident memory of process `pid` in KiB; 0 when it cannot be read.
inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Open descriptors of process `pid`; -1 when they cannot be listed.
inline long descriptor_count(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// Waits until the resident memory of `pid` has held still for a second (at most `limit`): a
// runtime warms its media stack up on a thread of its own after it starts answering, and a
// baseline taken during that would blame the warm-up on whatever runs next. The settled value.
inline long settled_resident_kib(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  long last = resident_kib(pid);
  auto still_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = resident_kib(pid);
    if (now != last) {
      last = now;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since >= std::chrono::seconds(1)) {
      break;
    }
  }
  return last;
}

// Connections waiting in the accept queue of the listener on 127.0.0.1:`port`; none when no
// such listener is found.
inline std::optional<std::uint32_t> accept_backlog(std::uint16_t port) {
  auto listener = netlink_tcp_socket(TcpEndpoint::v4(0x7F000001, port), TcpEndpoint{});
  if (!listener || !*listener || !(*listener)->listening) return std::nullopt;
  return (*listener)->backlog;
}

// Opens and closes `cycles` connections to 127.0.0.1:`port` without sending anything: a local
// user's connect-and-close loop. Every 256 cycles it waits until the listener has accepted what
// came before, so the backlog never overflows (an overflow costs a 1 s SYN retry, not a fault).
// False when a connect fails or the listener stops taking connections for 5 s.
inline bool churn_connections(std::uint16_t port, long cycles) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (long i = 0; i < cycles; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (!connected) return false;
    if (i % 256 != 255) continue;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto waiting = accept_backlog(port);
      if (!waiting) return false;
      if (*waiting == 0) break;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return true;
}

}  // namespace zarn::test
