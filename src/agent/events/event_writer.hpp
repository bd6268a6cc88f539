#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/events/app_event.hpp"
#include "common/mutex.hpp"
#include "service/runtime_snapshot.hpp"

namespace zarn::agent {

// Sends a worker's snapshot to the background service. Blocking (a loopback round trip);
// failures are the callee's to swallow.
using WorkerStateReporter = std::function<void(const service::ServiceRuntimeSnapshot&)>;

// Where the event writer puts what it takes from the queue. Each part is optional.
struct EventWriterDestinations {
  service::SharedRuntimeSnapshot runtime_state;  // folded; served by the service control listener
  service::SharedRuntimeSnapshot worker_state;   // folded, then reported with report_worker_state
  WorkerStateReporter report_worker_state;
};

// The one writer of a reporter's slow destinations: the runtime log file, the snapshots and the
// worker's report to the service. Producers only queue (never block, never do I/O); one thread,
// owned by this object, takes the queue in order, appends each line to the runtime log, folds
// each event into the snapshots and reports the worker snapshot, outside every lock, at most
// once per `report_interval`: the first change at once, later ones once the interval has passed,
// and the last state always (at the latest when closing).
class EventWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  static constexpr std::chrono::milliseconds kReportInterval{250};

  explicit EventWriter(EventWriterDestinations destinations, std::size_t capacity = kDefaultCapacity,
                       std::chrono::milliseconds report_interval = kReportInterval);
  // close().
  ~EventWriter();
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  enum class Posted {
    kQueued,
    kDropped,  // the queue was full: counted, and logged once it drains
    kClosed,   // close() has begun; the caller writes the line itself if it must
  };
  // Queues an event (its runtime-log line and its fold). Any thread; never blocks.
  Posted post(AppEvent event);
  // Queues a runtime-log line that is no event, in order with the events. As post().
  Posted post_line(std::string text);

  // Blocks until everything queued before the call is in the log file and the snapshots (the
  // worker report may still wait for its interval). Any thread but the writer's; for tests and
  // owners that must read what was written.
  void flush();

  // Stops taking items, writes everything queued, sends the last worker report and joins the
  // thread. Idempotent; blocks for as long as that takes, so owners on a runtime call it
  // through the blocking pool.
  void close();

 private:
  struct LogLine {
    std::string text;
  };
  using Item = std::variant<AppEvent, LogLine>;

  Posted push(Item item);
  void run();
  void write(const Item& item);
  void report_if_due(std::chrono::steady_clock::time_point now, bool closing);

  EventWriterDestinations destinations_;
  const std::size_t capacity_;
  const std::chrono::milliseconds report_interval_;

  Mutex mutex_;
  CondVar wake_writer_;
  CondVar written_;
  std::deque<Item> queue_ ZARN_GUARDED_BY(mutex_);
  std::uint64_t queued_ ZARN_GUARDED_BY(mutex_) = 0;         // items accepted so far
  std::uint64_t written_count_ ZARN_GUARDED_BY(mutex_) = 0;  // items written so far
  std::uint64_t dropped_ ZARN_GUARDED_BY(mutex_) = 0;  // items refused because the queue was full, not yet logged
  bool closing_ ZARN_GUARDED_BY(mutex_) = false;
  std::once_flag close_once_;

  // Writer thread only.
  bool report_pending_ = false;
  std::chrono::steady_clock::time_point next_report_{};

  std::thread thread_;  // last: starts once everything above exists
};

// writer->close() on `blocking`, for owners running on the runtime: resumes once everything
// queued is written and the last report sent.
boost::asio::awaitable<void> close_event_writer(std::shared_ptr<EventWriter> writer,
                                                boost::asio::any_io_executor blocking);

}  // namespace zarn::agent
