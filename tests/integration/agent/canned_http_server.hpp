#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/loopback_socket.hpp"

namespace zarn::agent::test {

// A loopback HTTP/1.1 server that answers each path with a fixed raw reply, for the replies the
// development control plane cannot be made to give (bad JSON, broken bodies). One connection at
// a time; each reply is written as given and the connection is closed.
class CannedHttpServer {
 public:
  CannedHttpServer() : thread_([this] { serve(); }) {}
  ~CannedHttpServer() {
    stopping_ = true;
    listener_.shutdown();
    thread_.join();
  }
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

  // A complete reply with status line, Content-Length and `body`.
  void reply(const std::string& path, int status, const std::string& reason, const std::string& body) {
    raw(path, "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  // Exactly these bytes, then the connection is closed.
  void raw(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(bytes);
  }

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept(listener_.fd(), nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      std::size_t header_end = std::string::npos;
      while (header_end == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        header_end = request.find("\r\n\r\n");
      }
      std::size_t content_length = 0;
      if (auto at = request.find("Content-Length: "); at != std::string::npos)
        content_length = std::stoul(request.substr(at + 16));
      while (header_end != std::string::npos && request.size() < header_end + 4 + content_length) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string path = request.substr(request.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        auto it = replies_.find(path);
        reply = it != replies_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      }
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(client, SHUT_WR);
      ::close(client);
    }
  }

  ::zarn::test::LoopbackSocket listener_{8};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::thread thread_;  // last: it starts serving as the object is built
};

}  // namespace zarn::agent::test
