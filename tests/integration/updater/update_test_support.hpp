#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "common/net/http_client.hpp"
#include "agent/events/app_event.hpp"
#include "support/ci_rule.hpp"
#include "support/control_plane.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"
#include "updater/update_tasks.hpp"

namespace zarn::updater::test {

using zarn::test::ScopedEnv;

// A loopback port that refuses connections: bound (so nobody else takes it) but not listening.
class ClosedPort {
 public:
  std::string url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(socket_.port()); }

 private:
  zarn::test::LoopbackSocket socket_{std::nullopt};
};

// Collects the events UpdateTasks sends; a test waits on the condition the events meet.
class UpdateEvents {
 public:
  UpdateTasks::SendEvent sender() {
    return [this](agent::AppEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    };
  }

  // The first event of type E, waiting up to `timeout` for it.
  template <class E>
  std::optional<E> wait_for(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    std::optional<E> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& event : events_) {
        if (const E* e = std::get_if<E>(&event)) {
          found = *e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  template <class E>
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const auto& event) { return std::holds_alternative<E>(event); }));
  }

  std::vector<float> progress() {
    std::lock_guard lock(mutex_);
    std::vector<float> out;
    for (const auto& event : events_) {
      if (const auto* p = std::get_if<agent::events::UpdateDownloadProgress>(&event)) out.push_back(p->fraction);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<agent::AppEvent> events_;
};

// A private temporary directory (TMPDIR) so a test sees exactly what a download leaves behind,
// a blocking pool for the HTTP client, and the control plane's test CA trusted by default.
class UpdaterFixture {
 protected:
  UpdaterFixture() {
    char pattern[] = "/tmp/zarn-updater-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    temp_ = pattern;
    tmpdir_.emplace("TMPDIR", temp_.string());
  }
  ~UpdaterFixture() {
    pool_.join();
    std::filesystem::remove_all(temp_);
  }

  // What downloads left in the temporary directory: their private directories and anything in them.
  std::vector<std::filesystem::path> leftovers() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(temp_)) {
      if (entry.path().filename().string().rfind("zarnsupport-host-agent-update", 0) != 0) continue;
      out.push_back(entry.path());
      for (const auto& inner : std::filesystem::recursive_directory_iterator(entry.path())) out.push_back(inner.path());
    }
    return out;
  }

  net::HttpClient client() { return net::HttpClient(pool_.get_executor()); }

  std::filesystem::path temp_;
  std::optional<ScopedEnv> tmpdir_;
  boost::asio::thread_pool pool_{2};
};

using ::zarn::test::running_in_ci;

}  // namespace zarn::updater::test
