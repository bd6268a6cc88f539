/*
 * Runs the clipboard thread. Other threads push requests into a mutex-guarded inbox and wake the
 * thread through an eventfd; the thread moves them into its own queue and serves them one at a
 * time. Each loop pass handles pending X events, expires deadlines, starts queued requests and
 * then sleeps in poll() on the eventfd and the X socket until the nearest deadline. Reads are
 * handed to a SelectionReader and served content to the SelectionOwner, while taking ownership
 * first waits for a PropertyNotify carrying the server time. A lost connection or a thrown
 * exception fails the work in flight, and the next request reconnects.
 */
#include "clipboard/selection_worker.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <xcb/xfixes.h>

#include "common/log.hpp"
#include "x11/xcb_handles.hpp"

namespace zarn::clipboard::x11 {
namespace {

constexpr const char* kClosedText = "The clipboard is closed";

// set_value throws std::future_error when the promise is already satisfied or has no shared state;
// swallowing it lets every error path answer without tracking whether another path already did.
template <class Promise, class Value>
void answer(Promise& promise, Value&& value) {
  try {
    promise.set_value(std::forward<Value>(value));
  } catch (const std::future_error&) {
    // Already answered; nothing to do.
  }
}

// Answers any request kind with `error` in the type its promise expects: reads get
// Result<SelectionData>, own and sync requests Result<uint64_t>, and the remaining kind,
// ConnectRequest, a Status.
void fail_request(SelectionWorker::Request& request, const Error& error) {
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, SelectionWorker::ReadRequest>) {
          answer(r.reply, Result<SelectionData>(error));
        } else if constexpr (std::is_same_v<T, SelectionWorker::OwnRequest> ||
                             std::is_same_v<T, SelectionWorker::SyncRequest>) {
          answer(r.reply, Result<std::uint64_t>(error));
        } else {
          answer(r.reply, Status(error));
        }
      },
      request);
}

}  // namespace

// When eventfd fails no thread is started, so thread_ stays unjoinable and submit() refuses every
// request at once instead of queueing it where nothing would answer it.
SelectionWorker::SelectionWorker(WorkerTimeouts timeouts) : timeouts_(timeouts), owner_(timeouts.step) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    log::get(log::kClipboard)->error("Clipboard thread not started: eventfd failed");
    return;
  }
  // Started last, once wake_fd_ and every member are ready, because run() polls the eventfd
  // straight away.
  thread_ = std::thread([this] { run(); });
}

// Setting stopping_ under the lock pairs with submit(): a request is either queued before the flag
// or refused. wake() ends a poll() that could otherwise sleep until a deadline, or without limit
// when there is none.
SelectionWorker::~SelectionWorker() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  MutexLock lock(mutex_);
  // Requests submitted after the thread last emptied incoming_ are only here, so they are failed
  // after the join.
  for (auto& request : incoming_) fail_request(request, Error(kClosedText));
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// The stop check and the push share the lock the destructor takes, so no request is left in
// incoming_ unanswered; a refused request is failed after the lock is released.
void SelectionWorker::submit(Request request) {
  {
    MutexLock lock(mutex_);
    if (!stopping_ && thread_.joinable()) {
      incoming_.push_back(std::move(request));
      wake();
      return;
    }
  }
  fail_request(request, Error(kClosedText));
}

// Each write adds 1 to the eventfd counter and keeps the fd readable until run_once reads it back
// to zero. If the write fails, the counter is already non-zero, so the result can be ignored.
void SelectionWorker::wake() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

// Each pass moves the inbox into queue_ under the lock and then does the X work without it, so
// submitters never wait on X traffic. An exception from a pass is treated as a lost connection and
// the loop goes on.
void SelectionWorker::run() {
  // A write to a vanished X server must fail with EPIPE, not end the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  while (true) {
    {
      MutexLock lock(mutex_);
      if (stopping_) break;
      while (!incoming_.empty()) {
        queue_.push_back(std::move(incoming_.front()));
        incoming_.pop_front();
      }
    }
    try {
      run_once();
    } catch (const std::exception& e) {
      log::get(log::kClipboard)->error("Clipboard thread error: {}", e.what());
      disconnect(e.what());
    }
  }
  // After the stop, queued requests, the active read and the pending take-over all get the closed
  // error, and the owner state and connection are dropped on this thread.
  Error closed(kClosedText);
  for (auto& request : queue_) fail_request(request, closed);
  queue_.clear();
  if (read_) answer(read_->reply, Result<SelectionData>(closed));
  if (own_) answer(own_->reply, Result<std::uint64_t>(closed));
  read_.reset();
  own_.reset();
  owner_.clear();
  x_.reset();
}

// handle_event may disconnect and reset x_, so x_ is checked again on every pass. A null event
// means either nothing is buffered or the connection failed, so broken() is checked afterwards.
void SelectionWorker::drain_events() {
  while (x_) {
    zarn::x11::Event event(xcb_poll_for_event(x_->get()));
    if (event == nullptr) break;
    handle_event(*event, std::chrono::steady_clock::now());
  }
  if (x_ && x_->broken()) disconnect("the X connection was lost");
}

// Events come first so that answers already received complete a read before expire() judges its
// deadline. expire() runs before starting requests so it can free the read or own slot. The second
// drain handles events read while starting requests, and the flush sends queued X requests before
// sleeping.
void SelectionWorker::run_once() {
  drain_events();
  auto now = std::chrono::steady_clock::now();
  expire(now);
  start_next_request(now);
  drain_events();
  if (x_) xcb_flush(x_->get());

  // Without a connection only the eventfd is polled. Reading the eventfd resets its counter so the
  // next poll can block again. The X socket needs no read here because the next drain_events
  // consumes it.
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {x_ ? x_->fd() : -1, POLLIN, 0}};
  int ready = ::poll(fds, x_ ? 2 : 1, poll_timeout_ms(std::chrono::steady_clock::now()));
  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
  }
}

// The connection is reused only while it is healthy and the display identity is unchanged;
// otherwise disconnect() fails the work in flight first. A new connection counts as a change
// because its contents are unrelated, and it starts again at the first transfer property. If
// open() fails, x_ stays null and the error becomes the request's answer.
Status SelectionWorker::ensure_connected() {
  std::string identity = current_display_identity();
  if (x_ && !x_->broken() && identity == display_identity_) return {};
  if (x_) disconnect(x_->broken() ? "the X connection was lost" : "the display changed");
  auto opened = X11Connection::open();
  if (!opened) return std::move(opened).error();
  x_ = std::move(*opened);
  reports_changes_.store(x_->xfixes_selection_event().has_value(), std::memory_order_release);
  count_change();
  display_identity_ = identity;
  transfer_slot_ = 0;
  log::get(log::kClipboard)->debug("Clipboard connected to the X display");
  return {};
}

// Connect and sync requests and reads served from our own content finish inside the loop, so
// several can be answered in one call. A remote read or a take-over fills read_ or own_, which
// ends the loop until it completes.
void SelectionWorker::start_next_request(TimePoint now) {
  while (!read_ && !own_ && !queue_.empty()) {
    Request request = std::move(queue_.front());
    queue_.pop_front();
    // A connect request is answered with the connection status itself rather than failed by it.
    if (auto* connect = std::get_if<ConnectRequest>(&request)) {
      answer(connect->reply, ensure_connected());
      continue;
    }
    if (auto connected = ensure_connected(); !connected) {
      fail_request(request, connected.error());
      continue;
    }
    if (auto* sync = std::get_if<SyncRequest>(&request)) {
      // The reply comes after every event the server sent before it; handle those first.
      x_->selection_owner(x_->atoms().clipboard);
      drain_events();
      // drain_events may have disconnected, so x_ is checked before answering with the count.
      answer(sync->reply, x_ ? Result<std::uint64_t>(change_count())
                             : Result<std::uint64_t>(Error("The X connection was lost")));
      continue;
    }
    if (auto* own = std::get_if<OwnRequest>(&request)) {
      // A zero-length append yields a PropertyNotify that carries the server's current time.
      xcb_change_property(x_->get(), XCB_PROP_MODE_APPEND, x_->window(), x_->atoms().timestamp_property,
                          XCB_ATOM_INTEGER, 32, 0, nullptr);
      xcb_flush(x_->get());
      // The content and reply wait here until on_property_notify sees the timestamp event, or
      // until expire() passes now plus one step.
      own_.emplace(PendingOwn{std::move(own->content), std::move(own->reply), now + timeouts_.step});
      continue;
    }
    auto& read = std::get<ReadRequest>(request);
    xcb_window_t current_owner = x_->selection_owner(x_->atoms().clipboard);
    // With no owner there is nothing to convert, so no reader is started.
    if (current_owner == XCB_WINDOW_NONE) {
      answer(read.reply, Result<SelectionData>(Error("The clipboard is empty")));
      continue;
    }
    if (current_owner == x_->window() && owner_.offered() != nullptr) {
      // Our own selection: answer from what we offer instead of asking ourselves over X.
      const OfferedContent& offered = *owner_.offered();
      if (read.kind == ReadKind::kText && offered.utf8) {
        answer(read.reply, Result<SelectionData>(SelectionData{
                               x_->atoms().utf8_string, {offered.utf8->begin(), offered.utf8->end()}, false}));
      } else if (read.kind == ReadKind::kImage && offered.png) {
        // The request's byte limit applies as in a remote read: over the limit the bytes are empty
        // and oversized is set.
        bool oversized = offered.png->size() > read.max_bytes;
        answer(read.reply, Result<SelectionData>(SelectionData{
                               x_->atoms().image_png,
                               oversized ? std::vector<std::uint8_t>{} : *offered.png, oversized}));
      } else {
        answer(read.reply, Result<SelectionData>(Error(read.kind == ReadKind::kText
                                                           ? "The clipboard contains no text"
                                                           : "The clipboard contains no image")));
      }
      continue;
    }
    // transfer_slot_ is only ever 0 or 1, and finish_read flips it after an abandoned read, so
    // reads alternate between the two transfer properties.
    read_.emplace(ActiveRead{SelectionReader(read.kind, x_->atoms().transfer_properties[transfer_slot_],
                                             read.max_bytes, timeouts_.step),
                             std::move(read.reply)});
    read_->reader.start(*x_, now);
  }
}

// The top bit of response_type marks events sent by another client; masking it lets those dispatch
// like server events. The XFixes event code is assigned by the server when the extension is
// queried, so it cannot be a case label and is compared in default.
void SelectionWorker::handle_event(const xcb_generic_event_t& event, TimePoint now) {
  std::uint8_t type = event.response_type & 0x7F;
  switch (type) {
    case 0: {
      // Errors of requests we do not check, e.g. writing to a requestor window that is gone.
      const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
      log::get(log::kClipboard)->debug("X error {} on clipboard request {}", error.error_code, error.major_code);
      return;
    }
    case XCB_SELECTION_REQUEST:
      owner_.on_selection_request(*x_, reinterpret_cast<const xcb_selection_request_event_t&>(event), now);
      return;
    case XCB_SELECTION_CLEAR:
      owner_.on_selection_clear(reinterpret_cast<const xcb_selection_clear_event_t&>(event));
      return;
    case XCB_SELECTION_NOTIFY:
      if (read_ && read_->reader.on_selection_notify(*x_, reinterpret_cast<const xcb_selection_notify_event_t&>(event), now) &&
          read_->reader.done()) {
        finish_read();
      }
      return;
    case XCB_PROPERTY_NOTIFY:
      on_property_notify(reinterpret_cast<const xcb_property_notify_event_t&>(event), now);
      return;
    default:
      if (x_->xfixes_selection_event() == type) {
        // Our own ownership was counted when we took it.
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        if (notify.owner != x_->window()) count_change();
      }
      return;
  }
}

// A PropertyNotify can concern three parties, checked in order: the pending take-over's timestamp
// append, the active read's transfer property, and otherwise the owner's outgoing transfers.
// event.time is the server time of the zero-length append and becomes the ownership time.
void SelectionWorker::on_property_notify(const xcb_property_notify_event_t& event, TimePoint now) {
  if (own_ && event.window == x_->window() && event.atom == x_->atoms().timestamp_property &&
      event.state == XCB_PROPERTY_NEW_VALUE) {
    xcb_set_selection_owner(x_->get(), x_->window(), x_->atoms().clipboard, event.time);
    // SetSelectionOwner has no reply and the server ignores it when the time is older than the
    // current owner's, so ownership is confirmed by reading it back.
    if (x_->selection_owner(x_->atoms().clipboard) == x_->window()) {
      owner_.take(std::move(own_->content), event.time);
      count_change();
      answer(own_->reply, Result<std::uint64_t>(change_count()));
    } else {
      answer(own_->reply, Result<std::uint64_t>(Error("Could not take ownership of the clipboard")));
    }
    own_.reset();
    return;
  }
  if (read_ && read_->reader.on_property_notify(*x_, event, now)) {
    if (read_->reader.done()) finish_read();
    return;
  }
  owner_.on_property_notify(*x_, event, now);
}

// The slot is flipped before the next read is created, so late chunks from a stalled owner land on
// a property no later read watches. take_result moves the result out, so read_ is reset only after
// answering.
void SelectionWorker::finish_read() {
  if (read_->reader.abandoned()) transfer_slot_ ^= 1;
  answer(read_->reply, read_->reader.take_result());
  read_.reset();
}

// The owner's deadlines are only checked with a connection, because expiring its transfers needs
// one.
void SelectionWorker::expire(TimePoint now) {
  if (read_) {
    read_->reader.expire(now);
    if (read_->reader.done()) finish_read();
  }
  if (own_ && now >= own_->deadline) {
    answer(own_->reply, Result<std::uint64_t>(Error("Timed out waiting for the X server time")));
    own_.reset();
  }
  if (x_) owner_.expire(*x_, now);
}

// The log line is only written when a connection existed. The change is counted even without one,
// and reports_changes_ is cleared so cached images are not trusted until a new connection with
// XFixes.
void SelectionWorker::disconnect(const std::string& reason) {
  if (x_) log::get(log::kClipboard)->warn("Clipboard X connection closed: {}", reason);
  Error lost("The X connection was lost: " + reason);
  if (read_) answer(read_->reply, Result<SelectionData>(lost));
  if (own_) answer(own_->reply, Result<std::uint64_t>(lost));
  read_.reset();
  own_.reset();
  owner_.clear();
  x_.reset();
  reports_changes_.store(false, std::memory_order_release);
  count_change();
}

// The notification comes after the lock is released, so woken waiters do not block straight away
// on change_mutex_.
void SelectionWorker::count_change() {
  {
    MutexLock lock(change_mutex_);
    change_count_.fetch_add(1, std::memory_order_acq_rel);
  }
  change_signal_.notify_all();
}

// The predicate form handles spurious wake-ups. On time-out the returned count can still equal
// `seen`, which is how callers tell that nothing changed.
std::uint64_t SelectionWorker::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) {
  MutexLock lock(change_mutex_);
  change_signal_.wait_for(lock, timeout, [&] { return change_count_.load(std::memory_order_acquire) > seen; });
  return change_count_.load(std::memory_order_acquire);
}

// A queued request that can start now gives 0. Otherwise the wait lasts until the earliest
// deadline of the owner, read or take-over, or without limit (-1) when there is none.
int SelectionWorker::poll_timeout_ms(TimePoint now) const {
  if (!read_ && !own_ && !queue_.empty()) return 0;
  std::optional<TimePoint> earliest = owner_.next_deadline();
  auto consider = [&](TimePoint t) {
    if (!earliest || t < *earliest) earliest = t;
  };
  if (read_) consider(read_->reader.deadline());
  if (own_) consider(own_->deadline);
  if (!earliest) return -1;
  if (*earliest <= now) return 0;
  // Rounded up so poll does not return just before the deadline and spin; for example, 1.2 ms left
  // gives 2. The cap means a 90 000 ms wait sleeps 60 000 ms and then recomputes.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - now).count();
  return static_cast<int>(std::min<long long>(wait, 60'000));
}

}  // namespace zarn::clipboard::x11
