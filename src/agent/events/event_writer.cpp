/*
 * Runs one writer thread that drains a bounded queue of events and plain log lines into the
 * runtime log and the snapshots. push counts queued_ and run counts written_count_; flush waits on
 * these counters. close sets closing_, wakes the thread and joins it, and the destructor calls
 * close. report_pending_ and next_report_ are touched only by the writer thread and throttle the
 * worker-state report.
 */
#include "agent/events/event_writer.hpp"

#include <utility>
#include <vector>

#include "agent/events/guarded.hpp"
#include "agent/events/runtime_log.hpp"
#include "agent/events/snapshot_events.hpp"
#include "common/blocking_call.hpp"
#include "common/log.hpp"

namespace zarn::agent {

// thread_ is constructed last, so run() starts only after every member it reads exists.
EventWriter::EventWriter(EventWriterDestinations destinations, std::size_t capacity,
                         std::chrono::milliseconds report_interval)
    : destinations_(std::move(destinations)),
      capacity_(capacity),
      report_interval_(report_interval),
      thread_([this] { run(); }) {}

EventWriter::~EventWriter() { close(); }

EventWriter::Posted EventWriter::post(AppEvent event) { return push(Item(std::move(event))); }

EventWriter::Posted EventWriter::post_line(std::string text) { return push(Item(LogLine{std::move(text)})); }

EventWriter::Posted EventWriter::push(Item item) {
  {
    MutexLock lock(mutex_);
    if (closing_) return Posted::kClosed;
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return Posted::kDropped;
    }
    queue_.push_back(std::move(item));
    ++queued_;
  }
  wake_writer_.notify_one();
  return Posted::kQueued;
}

void EventWriter::flush() {
  MutexLock lock(mutex_);
  const std::uint64_t target = queued_;
  // Example: with queued_ at 10 when flush is called, it returns once 10 items are written; later
  // posts do not lengthen the wait.
  written_.wait(lock, [&]() ZARN_REQUIRES(mutex_) { return written_count_ >= target; });
}

void EventWriter::close() {
  // call_once makes the destructor's call after an owner's close a no-op, and a second concurrent
  // caller blocks until the join finishes.
  std::call_once(close_once_, [this] {
    {
      MutexLock lock(mutex_);
      closing_ = true;
    }
    wake_writer_.notify_one();
    if (thread_.joinable()) thread_.join();
  });
}

void EventWriter::run() {
  MutexLock lock(mutex_);
  for (;;) {
    auto has_work = [&]() ZARN_REQUIRES(mutex_) { return !queue_.empty() || closing_; };
    if (report_pending_) {
      // With a report pending, the thread also wakes at next_report_ when nothing was posted, so a
      // throttled report is still sent.
      wake_writer_.wait_until(lock, next_report_, has_work);
    } else {
      wake_writer_.wait(lock, has_work);
    }
    std::deque<Item> batch;
    // The whole queue is taken at once and written with the lock released, so producers keep
    // queuing during file I/O.
    batch.swap(queue_);
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    const bool closing = closing_;
    lock.unlock();

    if (dropped > 0) {
      guarded([&] { log::get(log::kAgent)->warn("Agent event queue full; dropped {} event(s)", dropped); });
    }
    for (const Item& item : batch) write(item);
    // On a closing pass with no items left, the report is sent regardless of the interval; this is
    // how the last state goes out.
    report_if_due(std::chrono::steady_clock::now(), closing && batch.empty());

    lock.lock();
    written_count_ += batch.size();
    written_.notify_all();
    // A closing pass that wrote items but left a report pending loops once more. closing_ keeps
    // has_work true, that pass's batch is empty, and the final report is forced.
    if (closing && queue_.empty() && !report_pending_) return;
  }
}

void EventWriter::write(const Item& item) {
  if (const auto* line = std::get_if<LogLine>(&item)) {
    append_runtime_log_line(line->text);
    return;
  }
  const AppEvent& event = std::get<AppEvent>(item);
  guarded([&] { append_runtime_log_line(runtime_log_text(event)); });
  if (destinations_.runtime_state) {
    guarded([&] {
      destinations_.runtime_state->with_lock(
          [&](service::ServiceRuntimeSnapshot& snapshot) { apply_event_to_runtime_snapshot(snapshot, event); });
    });
  }
  if (destinations_.worker_state) {
    guarded([&] {
      destinations_.worker_state->with_lock(
          [&](service::ServiceRuntimeSnapshot& snapshot) { apply_event_to_runtime_snapshot(snapshot, event); });
      // Set only when a reporter exists, and only if the fold above did not throw.
      report_pending_ = destinations_.report_worker_state != nullptr;
    });
  }
}

void EventWriter::report_if_due(std::chrono::steady_clock::time_point now, bool closing) {
  if (!report_pending_) return;
  // Example with 250 ms: a first change at t=0 reports at once and sets next_report_ to 250; a
  // change at t=100 waits until t=250.
  if (!closing && now < next_report_) return;
  report_pending_ = false;
  next_report_ = now + report_interval_;
  // The report is built from a copy taken through copy(), so the blocking reporter runs after that
  // call returns.
  const service::ServiceRuntimeSnapshot copy = destinations_.worker_state->copy();
  guarded([&] { destinations_.report_worker_state(copy); });
}

boost::asio::awaitable<void> close_event_writer(std::shared_ptr<EventWriter> writer,
                                                boost::asio::any_io_executor blocking) {
  // The closure owns the shared_ptr, so the writer stays alive until close returns on the blocking
  // executor; the returned true is discarded.
  auto close = [writer = std::move(writer)] {
    writer->close();
    return true;
  };
  (void)co_await run_blocking(std::move(blocking), std::move(close));
}

}  // namespace zarn::agent
