// UpdateTasks as the window drives it: one result event per piece of work, nothing unverified
// installed, and a stop that does not wait for a stalled server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "integration/updater/update_test_support.hpp"
#include "support/loopback_socket.hpp"

namespace zarn::updater::test {
namespace {

using zarn::test::DevControlPlane;

// Answers one request with headers announcing a large body, sends a few bytes of it, then
// holds the connection open until destroyed: a download that stalls midway.
class StallingServer {
 public:
  StallingServer() : thread_([this] { serve(); }) {}
  ~StallingServer() {
    listener_.shutdown();
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    if (client_ >= 0) ::close(client_);
  }
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/agent.deb"; }

 private:
  void serve() {
    int client = ::accept(listener_.fd(), nullptr, nullptr);
    if (client < 0) return;
    client_ = client;
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789";
    if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
    // Holds the connection until the destructor shuts it down.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
  }

  zarn::test::LoopbackSocket listener_{1};
  std::atomic<int> client_{-1};
  std::thread thread_;  // last: it starts serving as the object is built
};

class UpdateTasksTest : public ::testing::Test, protected UpdaterFixture {};

TEST_F(UpdateTasksTest, FailuresEndInTheirEventAndNothingUnverifiedIsInstalled) {
  DevControlPlane plane;
  auto published = plane.upload_download("agent.deb", "not the package that was announced");
  UpdateEvents events;
  UpdateTasks tasks(pool_.get_executor(), events.sender());

  plane.set_manifest({{"error", "gone"}}, 404);
  tasks.start_check(plane.base_url());
  auto checked = events.wait_for<agent::events::UpdateCheckFinished>();
  ASSERT_TRUE(checked.has_value());
  ASSERT_FALSE(checked->result.ok());
  EXPECT_EQ(checked->result.error().render(), "Update check server returned 404 Not Found");

  tasks.start_download({published.url, std::string(64, 'f'), "deb", std::nullopt});
  auto downloaded = events.wait_for<agent::events::UpdateDownloaded>();
  ASSERT_TRUE(downloaded.has_value());
  ASSERT_FALSE(downloaded->result.ok());
  EXPECT_EQ(downloaded->result.error().render().rfind("Integrity error: checksum mismatch", 0), 0U);
  tasks.stop();  // every piece of work has ended now
  EXPECT_FALSE(events.wait_for<agent::events::UpdateInstalled>(std::chrono::seconds(0)).has_value());
  EXPECT_TRUE(leftovers().empty());

  // After a stop nothing starts.
  tasks.start_check(plane.base_url());
  tasks.stop();
  EXPECT_EQ(events.count<agent::events::UpdateCheckFinished>(), 1U);
}

TEST_F(UpdateTasksTest, StopAbandonsAStalledDownload) {
  StallingServer server;
  UpdateEvents events;
  UpdateTasks tasks(pool_.get_executor(), events.sender());
  tasks.start_download({server.url(), std::string(64, 'f'), "deb", std::nullopt});
  // The first bytes arrived: the transfer is under way and will not finish by itself.
  ASSERT_TRUE(events.wait_for<agent::events::UpdateDownloadProgress>().has_value());

  tasks.stop();
  auto downloaded = events.wait_for<agent::events::UpdateDownloaded>(std::chrono::seconds(0));
  ASSERT_TRUE(downloaded.has_value());
  ASSERT_FALSE(downloaded->result.ok());
  EXPECT_EQ(downloaded->result.error().render(), "Update download abandoned: the application is closing");
  EXPECT_FALSE(events.wait_for<agent::events::UpdateInstalled>(std::chrono::seconds(0)).has_value());
}

}  // namespace
}  // namespace zarn::updater::test
