#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "session/webrtc/data_channel.hpp"
#include "session/webrtc/webrtc_peer.hpp"

namespace zarn::test {

using session::webrtc::IncomingDataChannel;

// An in-memory data channel that records what the agent sends and hands the technician's
// messages to the installed sink.
class FakeDataChannel final : public IncomingDataChannel {
 public:
  explicit FakeDataChannel(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  ReadyState ready_state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::uint64_t buffered_amount() const override { return buffered_; }
  Status send_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (state_ != ReadyState::kOpen) return fail("Data channel '" + label_ + "' is not open");
    sent_.emplace_back(text);
    sent_changed_.notify_all();
    return {};
  }

  void set_message_sink(std::function<void(std::string)> sink) override { sink_ = std::move(sink); }
  void set_close_sink(std::function<void()> on_closed) override {
    std::unique_lock lock(mutex_);
    if (state_ != ReadyState::kClosed) {
      close_sink_ = std::move(on_closed);
      return;
    }
    lock.unlock();
    on_closed();
  }
  // A message from the technician, delivered as webrtcbin would (on the caller's thread).
  void receive(std::string message) { sink_(std::move(message)); }

  // Closing calls the close sink, as webrtcbin's "on-close" would.
  void set_state(ReadyState state) {
    std::function<void()> closed;
    {
      std::lock_guard lock(mutex_);
      state_ = state;
      if (state == ReadyState::kClosed) closed = std::move(close_sink_);
    }
    if (closed) closed();
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // What was sent once `count` texts were, or after `deadline` (which only bounds a failure).
  std::vector<std::string> wait_for_sent(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    sent_changed_.wait_for(lock, deadline, [&] { return sent_.size() >= count; });
    return sent_;
  }
  std::uint64_t buffered_ = 0;

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable sent_changed_;
  ReadyState state_ = ReadyState::kOpen;
  std::vector<std::string> sent_;
  std::function<void(std::string)> sink_;
  std::function<void()> close_sink_;
};

}  // namespace zarn::test
