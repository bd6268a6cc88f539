#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/log_throttle.hpp"

namespace zarn {

// How many connections a loopback listener serves at once. Any local account can connect, so
// unprivileged accounts share part of the total and each gets a small share of that: they can
// neither exhaust the process's descriptors nor crowd out root and the program's own user.
struct AdmissionCaps {
  std::size_t total = 128;
  std::size_t unprivileged = 64;
  std::size_t per_unprivileged_uid = 8;
};

// The counts behind the caps, for one listener. Not thread-safe: the listener's strand only.
class ConnectionAdmission {
 public:
  explicit ConnectionAdmission(AdmissionCaps caps) : caps_(caps) {}

  // At accept, before the owner is known: false when the listener already serves `total`.
  bool open() {
    if (open_ >= caps_.total) return false;
    ++open_;
    return true;
  }
  void close() { --open_; }

  // Once the owner is known: false when an unprivileged `uid` is over its share or the
  // unprivileged accounts together are over theirs. Privileged peers only count in the total.
  bool admit(uid_t uid, bool privileged) {
    if (privileged) return true;
    auto& mine = per_uid_[uid];
    if (mine >= caps_.per_unprivileged_uid || unprivileged_ >= caps_.unprivileged) {
      if (mine == 0) per_uid_.erase(uid);
      return false;
    }
    ++mine;
    ++unprivileged_;
    return true;
  }
  void release(uid_t uid, bool privileged) {
    if (privileged) return;
    --unprivileged_;
    if (auto it = per_uid_.find(uid); it != per_uid_.end() && --it->second == 0) per_uid_.erase(it);
  }

  std::size_t open_count() const { return open_; }

 private:
  AdmissionCaps caps_;
  std::size_t open_ = 0;
  std::size_t unprivileged_ = 0;
  std::unordered_map<uid_t, std::size_t> per_uid_;
};

// Holds one connection's place in a ConnectionAdmission until it ends. Move-only; strand only.
class AdmissionSlot {
 public:
  AdmissionSlot() = default;
  // Takes a place in the total; empty (false) when the listener is full.
  static AdmissionSlot open(const std::shared_ptr<ConnectionAdmission>& admission) {
    AdmissionSlot slot;
    if (admission->open()) slot.admission_ = admission;
    return slot;
  }
  AdmissionSlot(AdmissionSlot&& other) noexcept
      : admission_(std::move(other.admission_)), uid_(other.uid_), privileged_(other.privileged_) {}
  AdmissionSlot& operator=(AdmissionSlot&&) = delete;
  AdmissionSlot(const AdmissionSlot&) = delete;
  AdmissionSlot& operator=(const AdmissionSlot&) = delete;
  ~AdmissionSlot() {
    if (!admission_) return;
    if (uid_) admission_->release(*uid_, privileged_);
    admission_->close();
  }

  explicit operator bool() const { return admission_ != nullptr; }

  // Counts the connection against its owner's share; false when that is used up.
  bool admit(uid_t uid, bool privileged) {
    if (!admission_ || !admission_->admit(uid, privileged)) return false;
    uid_ = uid;
    privileged_ = privileged;
    return true;
  }

 private:
  std::shared_ptr<ConnectionAdmission> admission_;
  std::optional<uid_t> uid_;
  bool privileged_ = false;
};

// A listener's refusal warnings: at most one line every `interval`, each telling how many
// refusals went unlogged before it, and a count of clients gone before they could be checked.
// Pure apart from the counts: the time goes in. Strand only.
class RefusalLog {
 public:
  explicit RefusalLog(std::chrono::steady_clock::duration interval = std::chrono::seconds(10)) : gate_(interval) {}

  // Counts one refusal; when a line is due at `now`, how many refusals were left out before it.
  std::optional<std::uint64_t> refuse(std::chrono::steady_clock::time_point now) {
    if (!gate_.admit(now)) {
      ++unlogged_;
      return std::nullopt;
    }
    return std::exchange(unlogged_, 0);
  }

  // Counts a client that closed before its owner was known; true when that gets a debug line.
  bool gone() { return gone_lines_.admits(++gone_); }
  std::uint64_t gone_count() const { return gone_; }

 private:
  AtMostEvery gate_;
  std::uint64_t unlogged_ = 0;
  std::uint64_t gone_ = 0;
  EveryNth gone_lines_ = EveryNth::powers_of_ten_then_every(10000);
};

}  // namespace zarn
