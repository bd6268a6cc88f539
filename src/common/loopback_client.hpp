#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace zarn {

// One client connection to a TCP port on a loopback address, for a short request and answer
// between our own processes. Every step is bounded by a deadline, so a peer that accepts and
// never reads or writes cannot hold the caller. Blocking; any thread; owns the descriptor
// (non-blocking, close-on-exec).
class LoopbackClient {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Connects to `host` (dotted IPv4) and `port`. Errors: the OS error text, or "connection
  // timed out" when the deadline passes first.
  static Result<LoopbackClient> connect(const char* host, std::uint16_t port, Deadline deadline);

  LoopbackClient(LoopbackClient&& other) noexcept;
  LoopbackClient& operator=(LoopbackClient&&) = delete;
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient();

  // Writes all of `bytes`; fails with the OS error text, or "timed out sending" at the deadline.
  Status send_all(std::string_view bytes, Deadline deadline) const;

  // Waits until the connection is ready for `events` (POLLIN, POLLOUT): true when it is
  // (an error or hang-up counts as ready, the next call reports it), false when the deadline
  // passed. Fails only when poll itself does.
  Result<bool> wait_ready(short events, Deadline deadline) const;

  int fd() const { return fd_; }

 private:
  explicit LoopbackClient(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zarn
