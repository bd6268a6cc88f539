#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "agent/events/app_event.hpp"
#include "common/task_scope.hpp"
#include "updater/package_install.hpp"
#include "updater/release_signature.hpp"
#include "updater/update_download.hpp"

namespace zarn::updater {

// The desktop application's update work: checks, and download-verify-install, each run on the
// blocking pool and reported only through AppEvents. The window keeps the state flags
// (checking, downloading) and decides when to start what; this object owns the running work.
//
// Thread use: construct, start and stop from one thread (the UI thread). `send` is called from
// pool threads and must be thread-safe, never block and never throw (AppEventChannel::send is
// all three).
class UpdateTasks {
 public:
  using SendEvent = std::function<void(agent::AppEvent)>;

  struct Options {
    std::string current_version;  // empty: this program's version
    DownloadLimits limits;
    // Packages must be signed with this key; the build's own by default (often none).
    std::optional<ReleaseKey> release_key = built_in_release_key();
    // Who installs and how (the login name and program; the key is release_key).
    InstallOptions install;
  };

  // `blocking` is the runtime's blocking pool; it must outlive this object.
  UpdateTasks(boost::asio::any_io_executor blocking, SendEvent send, Options options);
  UpdateTasks(boost::asio::any_io_executor blocking, SendEvent send)
      : UpdateTasks(std::move(blocking), std::move(send), {}) {}
  UpdateTasks(const UpdateTasks&) = delete;
  UpdateTasks& operator=(const UpdateTasks&) = delete;
  // Stops (see stop()).
  ~UpdateTasks();

  // Asks `server_url`'s manifest endpoint for a newer release. Sends exactly one
  // UpdateCheckFinished: the status, or the error text to show.
  void start_check(std::string server_url);

  // Downloads the package (the offer's download URL, SHA-256 and format) with
  // UpdateDownloadProgress events (whole-percent steps, and 1.0 at the end), verifies its SHA-256
  // (and signature, with a release key) and sends UpdateDownloaded with the path or the error.
  // After a verified download it installs the package (dpkg, behind pkexec unless root; the
  // installing side verifies its own copy again) and sends UpdateInstalled with the outcome.
  // Nothing unverified is ever installed.
  void start_download(UpdateDownload download);

  // Abandons checks and downloads in flight (their events may still arrive, as failures) and
  // waits until all work has ended. An installation already running is waited for, never
  // interrupted; one not yet started is skipped. Later starts do nothing. Idempotent.
  void stop();

 private:
  // Runs `work` on the pool unless stopping; `work` gets the flag that tells it to give up.
  void spawn(std::function<void(const std::atomic<bool>& stopping)> work);

  boost::asio::any_io_executor blocking_;
  SendEvent send_;
  Options options_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TaskScope> work_;  // on a strand of the pool; each piece of work is one child
  bool stopped_ = false;
};

}  // namespace zarn::updater
