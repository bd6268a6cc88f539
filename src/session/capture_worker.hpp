#pragma once

#include <functional>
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

// Starts `job` on a dedicated thread unless `stop` is already requested. The job must return
// soon after the stop is requested (the capture loop does: it sleeps on the signal). An
// exception leaving the job is logged, never propagated.
CaptureWorker spawn_capture_worker(std::shared_ptr<StopSignal> stop, std::function<void(const StopSignal&)> job);

}  // namespace zarn::session
