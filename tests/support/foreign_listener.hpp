#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace zarn::test {

// A loopback listener held by another local account (uid 65534) in a forked child: what a user
// who took one of our fixed ports first would run. It accepts every connection and counts the
// bytes it receives. Needs root; port() is 0 when it could not start. Only system calls run in
// the child, so it is safe to fork from a test with threads.
class ForeignListener {
 public:
  static constexpr uid_t kUid = 65534;

  ForeignListener() {
    int report[2];
    int quit[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    if (::pipe2(quit, O_CLOEXEC) != 0) {
      ::close(report[0]);
      ::close(report[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(quit[1]);
      serve(report[1], quit[0]);
    }
    ::close(report[1]);
    ::close(quit[0]);
    report_ = report[0];
    quit_ = quit[1];
    if (pid_ < 0 || ::read(report_, &port_, sizeof port_) != sizeof port_) port_ = 0;
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  ~ForeignListener() { (void)stop_and_count(); }

  std::uint16_t port() const { return port_; }

  // Ends the child and returns how many bytes it received in all; -1 when that is unknown.
  long long stop_and_count() {
    if (pid_ <= 0) return -1;
    ::close(quit_);
    long long received = -1;
    if (::read(report_, &received, sizeof received) != sizeof received) received = -1;
    ::close(report_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return received;
  }

 private:
  [[noreturn]] static void serve(int report, int quit) {
    if (::setgid(kUid) != 0 || ::setuid(kUid) != 0) ::_exit(2);
    // The listening socket is created after the switch, so the kernel records uid 65534 as its owner.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::_exit(3);
    }
    const std::uint16_t port = ntohs(address.sin_port);
    if (::write(report, &port, sizeof port) != sizeof port) ::_exit(4);
    long long received = 0;
    pollfd watched[66] = {};
    nfds_t count = 2;
    watched[0] = {quit, POLLIN, 0};
    watched[1] = {listener, POLLIN, 0};
    for (;;) {
      if (::poll(watched, count, -1) < 0) continue;
      if (watched[0].revents != 0) break;
      if ((watched[1].revents & POLLIN) != 0) {
        const int accepted = ::accept(listener, nullptr, nullptr);
        if (accepted >= 0 && count < 66) {
          watched[count++] = {accepted, POLLIN, 0};
        } else if (accepted >= 0) {
          ::close(accepted);
        }
      }
      for (nfds_t i = 2; i < count; ++i) {
        if (watched[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          received += got;
          continue;
        }
        ::close(watched[i].fd);
        watched[i--] = watched[--count];
      }
    }
    (void)::write(report, &received, sizeof received);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int quit_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zarn::test
