#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/files.hpp"

namespace zarn::service::test {

using zarn::test::agent_binary;
using zarn::test::count_occurrences;
using zarn::test::read_text;
using zarn::test::TempDir;
using zarn::test::wait_until;
using zarn::test::write_text;

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// A loopback port that takes connections and never answers them (a wedged runtime, or another
// program on the port): the kernel completes each connect, nobody reads or writes.
class SilentListener {
 public:
  explicit SilentListener(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 64) == 0;
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

// A loopback client that connects and then stays silent.
inline int connect_silently(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end closed the connection. The read is bounded so that a connection left
// open fails the test instead of hanging it.
inline bool closed_by_peer(int fd) {
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte = 0;
  const ssize_t got = ::read(fd, &byte, 1);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Writes raw bytes to the control listener on `port` and returns whatever comes back before
// the server closes.
inline std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  boost::asio::write(socket, boost::asio::buffer(bytes));
  std::string answer;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
  return answer;
}

// An enrolled configuration whose control plane refuses connections, so the agent task keeps
// retrying (and the runtime keeps running) until it is told to stop.
inline void write_enrolled_config(const std::filesystem::path& path) {
  write_text(path, R"({"installation_id":"inst_1","host_instance_id":"host_1","server_url":"http://127.0.0.1:9",)"
                   R"("device_name":"test-host","registrations":[{"registration_id":"r1","tenant_id":"t1",)"
                   R"("tenant_name":"Tenant","customer_org_id":"","customer_org_name":"","device_id":"d1",)"
                   R"("api_key":"k1","state":"active","device_label":"test-host"}],"device_id":"d1","api_key":"k1"})");
}

}  // namespace zarn::service::test
