#include "updater/update_tasks.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>

#include "common/build_info.hpp"
#include "common/mutex.hpp"
#include "updater/package_install.hpp"
#include "updater/progress_throttle.hpp"
#include "updater/update_check.hpp"

namespace zarn::updater {

struct UpdateTasks::Shared {
  std::atomic<bool> stopping{false};
  Mutex mutex;
  CondVar idle;
  std::size_t running ZARN_GUARDED_BY(mutex) = 0;
};

// Marks one piece of work as ended when it goes, run or not (a pool that is shut down destroys
// its queued work without running it).
struct UpdateTasks::RunningMark {
  std::shared_ptr<Shared> shared;
  explicit RunningMark(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  RunningMark(RunningMark&& other) noexcept = default;
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  RunningMark& operator=(RunningMark&&) = delete;
  ~RunningMark() {
    if (!shared) return;
    MutexLock lock(shared->mutex);
    --shared->running;
    shared->idle.notify_all();
  }
};

namespace {

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `work`, turning an escaping exception into an error: every task must end in its event.
template <class T, class F>
Result<T> guarded(F&& work) {
  try {
    return work();
  } catch (...) {
    return fail(exception_text(std::current_exception()));
  }
}

}  // namespace

UpdateTasks::UpdateTasks(boost::asio::any_io_executor blocking, SendEvent send, Options options)
    : blocking_(std::move(blocking)), send_(std::move(send)), options_(std::move(options)),
      shared_(std::make_shared<Shared>()) {
  if (options_.current_version.empty()) options_.current_version = build::kVersion;
}

UpdateTasks::~UpdateTasks() { stop(); }

void UpdateTasks::stop() {
  shared_->stopping = true;
  MutexLock lock(shared_->mutex);
  shared_->idle.wait(lock, [this]() ZARN_REQUIRES(shared_->mutex) { return shared_->running == 0; });
}

void UpdateTasks::spawn(std::function<void(const std::atomic<bool>& stopping)> work) {
  {
    MutexLock lock(shared_->mutex);
    if (shared_->stopping) return;
    ++shared_->running;
  }
  boost::asio::post(blocking_,
                    [mark = RunningMark(shared_), work = std::move(work)] { work(mark.shared->stopping); });
}

void UpdateTasks::start_check(std::string server_url) {
  agent::HttpClient client(blocking_);
  auto check = [client, send = send_, server_url = std::move(server_url),
                version = options_.current_version](const std::atomic<bool>& stopping) {
    auto result =
        guarded<agent::UpdateStatus>([&] { return check_for_updates(client, server_url, version, &stopping); });
    send(agent::events::UpdateCheckFinished{std::move(result)});
  };
  spawn(std::move(check));
}

void UpdateTasks::start_download(UpdateDownload download) {
  agent::HttpClient client(blocking_);
  auto download_and_install = [client, send = send_, download = std::move(download),
                               limits = options_.limits](const std::atomic<bool>& stopping) {
    ProgressThrottle throttle;
    DownloadProgress progress = [&send, &throttle](float fraction) {
      if (throttle.should_report(fraction)) send(agent::events::UpdateDownloadProgress{fraction});
    };
    auto path = guarded<std::filesystem::path>(
        [&] { return download_and_verify_update(client, download, progress, &stopping, limits); });
    if (!path) {
      send(agent::events::UpdateDownloaded{std::move(path).error()});
      return;
    }
    send(agent::events::UpdateDownloaded{*path});
    // A closing application does not start a root installation it can no longer report.
    Status installed = stopping ? Status(Error("Update installation skipped: the application is closing"))
                                : guarded<void>([&] { return install_update_package(*path); });
    send(agent::events::UpdateInstalled{std::move(installed)});
  };
  spawn(std::move(download_and_install));
}

}  // namespace zarn::updater
