#include "session/webrtc/gst_signal.hpp"

#include "common/log.hpp"
#include "session/occurrence_log.hpp"

namespace zarn::session::webrtc::gst {

void CallbackFailures::record(const char* signal, const char* what) noexcept {
  std::uint64_t count = count_.fetch_add(1) + 1;
  if (!session::should_log_occurrence(count)) return;
  try {
    log::get(log::kTransport)
        ->warn("GStreamer callback '{}' of {} failed: {} ({} so far)", signal, owner_, what, count);
  } catch (...) {
    // Logging is best effort here; the count stays.
  }
}

void CallbackFailures::report_total() const noexcept {
  std::uint64_t count = count_.load();
  if (count == 0) return;
  try {
    log::get(log::kTransport)->warn("{} GStreamer callback(s) of {} failed", count, owner_);
  } catch (...) {
  }
}

}  // namespace zarn::session::webrtc::gst
