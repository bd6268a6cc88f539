#pragma once

#include <unistd.h>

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

namespace zarn::service::test {

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return probe.local_endpoint().port();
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

inline std::filesystem::path agent_binary() { return std::filesystem::path(ZARN_BINARY_DIR) / "src" / "ZarnHostAgent-Linux"; }

// A private directory removed with the test.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() / ("zarn-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An enrolled configuration whose control plane refuses connections, so the agent task keeps
// retrying (and the runtime keeps running) until it is told to stop.
inline void write_enrolled_config(const std::filesystem::path& path) {
  write_text(path, R"({"installation_id":"inst_1","host_instance_id":"host_1","server_url":"http://127.0.0.1:9",)"
                   R"("device_name":"test-host","registrations":[{"registration_id":"r1","tenant_id":"t1",)"
                   R"("tenant_name":"Tenant","customer_org_id":"","customer_org_name":"","device_id":"d1",)"
                   R"("api_key":"k1","state":"active","device_label":"test-host"}],"device_id":"d1","api_key":"k1"})");
}

// Polls `done` every 20 ms until it holds or `limit` passes. For conditions another process
// brings about (a port that opens, a line in its log) there is no event to wait on here.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::size_t count_occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++count;
  return count;
}

}  // namespace zarn::service::test
