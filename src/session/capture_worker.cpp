/*
 * Joins capture threads and logs what ended a capture job.
 */
#include "session/capture_worker.hpp"

#include "common/log.hpp"

namespace zarn::session {

CaptureWorker::CaptureWorker(std::shared_ptr<StopSignal> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

CaptureWorker::~CaptureWorker() {
  if (thread_.joinable()) {
    // The stop is requested first because the job returns only after a stop request. Joining
    // without it could block forever.
    stop_->request_stop();
    thread_.join();
  }
}

void CaptureWorker::join() {
  if (thread_.joinable()) thread_.join();
}

void detail::log_capture_job_exception(const char* what) noexcept {
  // Failures inside logging are swallowed, since an exception leaving this noexcept function would
  // terminate the process.
  try {
    if (what != nullptr) {
      log::get(log::kAgent)->error("Capture worker ended by an exception: {}", what);
    } else {
      log::get(log::kAgent)->error("Capture worker ended by an unknown exception");
    }
  } catch (...) {
  }
}

}  // namespace zarn::session
