#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "clipboard/selection_owner.hpp"
#include "clipboard/selection_reader.hpp"
#include "clipboard/x11_connection.hpp"
#include "common/mutex.hpp"
#include "common/result.hpp"

namespace zarn::clipboard::x11 {

struct WorkerTimeouts {
  std::chrono::milliseconds step{2000};  // one answer from the other client (notify, INCR chunk)
};

// The clipboard thread: owns one X connection, serves CLIPBOARD while we own it, and runs the
// requests queued by other threads one at a time. It sleeps in poll() on the X socket and an
// eventfd; a lost X server fails the requests in flight, and the next request reconnects
// (following DISPLAY/XAUTHORITY). Nothing here throws to the caller or ends the process.
class SelectionWorker {
 public:
  struct ConnectRequest {
    std::promise<Status> reply;
  };
  struct ReadRequest {
    ReadKind kind;
    std::size_t max_bytes;
    std::promise<Result<SelectionData>> reply;
  };
  // Answered with change_count() as it stands right after we became the owner.
  struct OwnRequest {
    OfferedContent content;
    std::promise<Result<std::uint64_t>> reply;
  };
  // Answered with change_count() after a round trip to the server, so every owner change
  // that happened before the request has been counted.
  struct SyncRequest {
    std::promise<Result<std::uint64_t>> reply;
  };
  using Request = std::variant<ConnectRequest, ReadRequest, OwnRequest, SyncRequest>;

  explicit SelectionWorker(WorkerTimeouts timeouts = {});
  // Stops the thread; requests still queued are answered with an error.
  ~SelectionWorker();
  SelectionWorker(const SelectionWorker&) = delete;
  SelectionWorker& operator=(const SelectionWorker&) = delete;

  // Any thread. The request's promise is always fulfilled, at the latest when the worker stops.
  void submit(Request request);
  // Counts CLIPBOARD owner changes seen through XFixes (any thread).
  // Also increases on every new connection, since a new server means new contents, and when
  // we take ownership ourselves (counted at once, not when the server's event arrives).
  std::uint64_t change_count() const { return change_count_.load(std::memory_order_acquire); }
  // Blocks until change_count() exceeds `seen` or the time-out passes; returns the count.
  std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout);
  // Whether the current connection reports owner changes (XFixes).
  bool reports_changes() const { return reports_changes_.load(std::memory_order_acquire); }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct PendingOwn {
    OfferedContent content;
    std::promise<Result<std::uint64_t>> reply;
    TimePoint deadline;
  };
  struct ActiveRead {
    SelectionReader reader;
    std::promise<Result<SelectionData>> reply;
  };

  void run();
  void run_once();
  void drain_events();
  void wake();
  void take_requests();
  void start_next_request(TimePoint now);
  Status ensure_connected();
  void handle_event(const xcb_generic_event_t& event, TimePoint now);
  void on_property_notify(const xcb_property_notify_event_t& event, TimePoint now);
  void finish_read();
  void expire(TimePoint now);
  void disconnect(const std::string& reason);
  void count_change();
  int poll_timeout_ms(TimePoint now) const;

  WorkerTimeouts timeouts_;
  int wake_fd_ = -1;
  Mutex mutex_;
  std::deque<Request> incoming_ ZARN_GUARDED_BY(mutex_);
  bool stopping_ ZARN_GUARDED_BY(mutex_) = false;
  std::atomic<std::uint64_t> change_count_{0};
  Mutex change_mutex_;  // so a waiter cannot miss the notification of a change
  CondVar change_signal_;
  std::atomic<bool> reports_changes_{false};

  // Clipboard thread only.
  std::deque<Request> queue_;
  std::unique_ptr<X11Connection> x_;
  std::string display_identity_;
  SelectionOwner owner_;
  std::optional<ActiveRead> read_;
  std::optional<PendingOwn> own_;
  int transfer_slot_ = 0;
  std::thread thread_;
};

}  // namespace zarn::clipboard::x11
