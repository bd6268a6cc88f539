#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/mutex.hpp"
#include "common/result.hpp"
#include "service/connection_status.hpp"

namespace zarn::service {

inline constexpr std::size_t kRuntimeLogRingCapacity = 400;

// One entry of the in-memory log ring.
struct RuntimeLogLine {
  std::size_t seq = 0;
  std::string text;
  bool error = false;

  bool operator==(const RuntimeLogLine&) const = default;
};

// What the agent is doing now; crosses process boundaries as camelCase JSON.
struct ServiceRuntimeSnapshot {
  bool paused = false;
  bool running = false;
  ConnectionStatus connection = ConnectionStatus::Disconnected;
  std::optional<std::string> active_session_id;
  std::uint32_t sessions_today = 0;
  std::optional<std::uint32_t> last_rtt_ms;
  std::optional<std::uint64_t> last_heartbeat_unix_ms;
  std::optional<std::string> last_status_message;
  std::optional<std::string> last_log_message;
  std::size_t log_seq = 0;
  std::deque<RuntimeLogLine> recent_logs;  // oldest first, at most kRuntimeLogRingCapacity

  bool operator==(const ServiceRuntimeSnapshot&) const = default;
};

Json to_json(const RuntimeLogLine& line);
Json to_json(const ServiceRuntimeSnapshot& snapshot);
// Strict: wrong types, unknown connection names, out-of-range numbers and duplicate keys are
// errors; absent keys take their defaults.
Result<ServiceRuntimeSnapshot> snapshot_from_json(const Json& json);
Result<ServiceRuntimeSnapshot> parse_service_runtime_snapshot(std::string_view text);

// Appends one line to the ring, dropping the oldest beyond the capacity.
void push_runtime_log(ServiceRuntimeSnapshot& snapshot, std::string text, bool error);

// A snapshot shared by the agent task, the reporter and the service control listener.
// Hold the lock only for short updates. A holder that throws simply releases it: there is no
// "broken" state to skip, unlike a poisoned lock.
class SharedSnapshot {
 public:
  SharedSnapshot() = default;
  explicit SharedSnapshot(ServiceRuntimeSnapshot initial) : value_(std::move(initial)) {}
  SharedSnapshot(const SharedSnapshot&) = delete;
  SharedSnapshot& operator=(const SharedSnapshot&) = delete;

  // Runs `update` on the snapshot under the lock and returns its result.
  template <class F>
  decltype(auto) with_lock(F&& update) {
    MutexLock lock(mutex_);
    return std::forward<F>(update)(value_);
  }
  ServiceRuntimeSnapshot copy() const {
    MutexLock lock(mutex_);
    return value_;
  }

 private:
  mutable Mutex mutex_;
  ServiceRuntimeSnapshot value_ ZARN_GUARDED_BY(mutex_);
};

using SharedRuntimeSnapshot = std::shared_ptr<SharedSnapshot>;

inline SharedRuntimeSnapshot make_shared_snapshot() { return std::make_shared<SharedSnapshot>(); }

}  // namespace zarn::service
