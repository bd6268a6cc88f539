#include "updater/update_tasks.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "common/blocking_call.hpp"
#include "common/build_info.hpp"
#include "common/exception_text.hpp"
#include "common/mutex.hpp"
#include "updater/package_install.hpp"
#include "updater/progress_throttle.hpp"
#include "updater/update_check.hpp"

namespace zarn::updater {

namespace {

// Runs `work`, turning an escaping exception into an error: every task must end in its event.
template <class T, class F>
Result<T> guarded(F&& work) {
  try {
    return work();
  } catch (...) {
    return fail(describe(std::current_exception(), "unknown failure"));
  }
}

// One piece of work as a child of the scope: the blocking call itself runs on the pool.
boost::asio::awaitable<void> run_on_pool(boost::asio::any_io_executor blocking, std::shared_ptr<std::atomic<bool>> stopping,
                                         std::function<void(const std::atomic<bool>& stopping)> work) {
  auto call = [stopping, work = std::move(work)] { work(*stopping); };
  auto running = run_blocking(std::move(blocking), std::move(call));
  co_await std::move(running);
}

}  // namespace

UpdateTasks::UpdateTasks(boost::asio::any_io_executor blocking, SendEvent send, Options options)
    : blocking_(std::move(blocking)), send_(std::move(send)), options_(std::move(options)),
      work_(TaskScope::create(boost::asio::make_strand(blocking_))) {
  if (options_.current_version.empty()) options_.current_version = build::kVersion;
}

UpdateTasks::~UpdateTasks() { stop(); }

void UpdateTasks::stop() {
  stopping_->store(true);
  if (stopped_) return;
  stopped_ = true;
  // Waited for, not cancelled: an installation that has begun runs to its end.
  std::promise<void> finished;
  auto ended = finished.get_future();
  boost::asio::co_spawn(work_->executor(), work_->close_and_wait(),
                        [&finished](const std::exception_ptr&, const Status&) { finished.set_value(); });
  ended.wait();
}

void UpdateTasks::spawn(std::function<void(const std::atomic<bool>& stopping)> work) {
  if (stopping_->load()) return;
  work_->spawn(run_on_pool(blocking_, stopping_, std::move(work)));
}

void UpdateTasks::start_check(std::string server_url) {
  net::HttpClient client(blocking_);
  auto check = [client, send = send_, server_url = std::move(server_url),
                version = options_.current_version](const std::atomic<bool>& stopping) {
    auto result =
        guarded<agent::UpdateStatus>([&] { return check_for_updates(client, server_url, version, &stopping); });
    send(agent::events::UpdateCheckFinished{std::move(result)});
  };
  spawn(std::move(check));
}

void UpdateTasks::start_download(UpdateDownload download) {
  net::HttpClient client(blocking_);
  auto download_and_install = [client, send = send_, download = std::move(download), limits = options_.limits,
                               key = options_.release_key,
                               install = options_.install](const std::atomic<bool>& stopping) mutable {
    const ReleaseKey* release_key = key ? &*key : nullptr;
    install.release_key = release_key;
    ProgressThrottle throttle;
    DownloadProgress progress = [&send, &throttle](float fraction) {
      if (throttle.should_report(fraction)) send(agent::events::UpdateDownloadProgress{fraction});
    };
    auto path = guarded<std::filesystem::path>(
        [&] { return download_and_verify_update(client, download, progress, &stopping, limits, release_key); });
    if (!path) {
      send(agent::events::UpdateDownloaded{std::move(path).error()});
      return;
    }
    send(agent::events::UpdateDownloaded{*path});
    // A closing application does not start a root installation it can no longer report.
    Status installed = stopping ? Status(Error("Update installation skipped: the application is closing"))
                                : guarded<void>([&] {
                                    return install_update_package(
                                        *path, PackageExpectation{download.sha256.value_or(""), download.signature},
                                        install);
                                  });
    send(agent::events::UpdateInstalled{std::move(installed)});
  };
  spawn(std::move(download_and_install));
}

}  // namespace zarn::updater
