#include "session/capture_worker.hpp"

#include <exception>

#include "common/log.hpp"

namespace zarn::session {

CaptureWorker::CaptureWorker(std::shared_ptr<StopSignal> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

CaptureWorker::~CaptureWorker() {
  if (thread_.joinable()) {
    stop_->request_stop();
    thread_.join();
  }
}

void CaptureWorker::join() {
  if (thread_.joinable()) thread_.join();
}

CaptureWorker spawn_capture_worker(std::shared_ptr<StopSignal> stop, std::function<void(const StopSignal&)> job) {
  std::thread thread([stop, job = std::move(job)] {
    if (stop->stop_requested()) return;
    try {
      job(*stop);
    } catch (const std::exception& error) {
      log::get(log::kAgent)->error("Capture worker ended by an exception: {}", error.what());
    } catch (...) {
      log::get(log::kAgent)->error("Capture worker ended by an unknown exception");
    }
  });
  return CaptureWorker(std::move(stop), std::move(thread));
}

}  // namespace zarn::session
