#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <thread>

#include "session/shared_values.hpp"

namespace zarn::session {

// One display's capture thread. The session orchestration owns the handle; at teardown it
// requests the session's stop and then destroys (joins) every worker. Destroying a handle
// whose stop was not requested requests it, since nothing else could end the thread.
class CaptureWorker {
 public:
  CaptureWorker(std::shared_ptr<StopSignal> stop, std::thread thread);
  CaptureWorker(CaptureWorker&&) noexcept = default;
  CaptureWorker& operator=(CaptureWorker&&) = delete;
  CaptureWorker(const CaptureWorker&) = delete;
  CaptureWorker& operator=(const CaptureWorker&) = delete;
  ~CaptureWorker();

  // Waits for the thread to end. Idempotent.
  void join();

 private:
  std::shared_ptr<StopSignal> stop_;
  std::thread thread_;
};

namespace detail {
// Logs what ended a capture job; `what` is null for an exception that is no std::exception.
void log_capture_job_exception(const char* what) noexcept;
}  // namespace detail

// Starts `job` (called as job(stop), and moved onto the thread: it may own what it works on) on a
// dedicated thread unless `stop` is already requested. The job must return soon after the stop is
// requested (the capture loop does: it sleeps on the signal). An exception leaving the job is
// logged, never propagated.
template <class Job>
  requires std::invocable<Job&, const StopSignal&>
CaptureWorker spawn_capture_worker(std::shared_ptr<StopSignal> stop, Job job) {
  std::thread thread([stop, job = std::move(job)]() mutable {
    if (stop->stop_requested()) return;
    try {
      job(*stop);
    } catch (const std::exception& error) {
      detail::log_capture_job_exception(error.what());
    } catch (...) {
      detail::log_capture_job_exception(nullptr);
    }
  });
  return CaptureWorker(std::move(stop), std::move(thread));
}

}  // namespace zarn::session
