#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>

namespace zarn::session::webrtc::gst {

// Exceptions stopped at the GLib boundary: a C frame must never be unwound through, so each
// trampoline catches everything and counts it here. The first few and then every 50th are
// logged; the owner reports the total when it goes away.
class CallbackFailures {
 public:
  explicit CallbackFailures(std::string owner) : owner_(std::move(owner)) {}

  // Any thread; never throws.
  void record(const char* signal, const char* what) noexcept;
  std::uint64_t count() const noexcept { return count_.load(); }
  // Logs the total when there was any failure. Never throws.
  void report_total() const noexcept;

 private:
  std::string owner_;
  std::atomic<std::uint64_t> count_{0};
};

// One connected signal handler: disconnected when destroyed. Holds a reference to the
// instance so the disconnect never reaches a finalised object.
class SignalConnection {
 public:
  SignalConnection(gpointer instance, gulong id) : instance_(g_object_ref(instance)), id_(id) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

 private:
  void disconnect() noexcept {
    if (instance_ == nullptr) return;
    if (id_ != 0) g_signal_handler_disconnect(instance_, id_);
    g_object_unref(std::exchange(instance_, nullptr));
  }

  gpointer instance_;
  gulong id_;
};

namespace detail {

// The user data of one connection: the owner, held weakly, and the signal's name for the log.
template <class Owner>
struct WeakBinding {
  std::weak_ptr<Owner> owner;
  const char* signal;  // a literal
};

template <auto Member>
struct WeakTrampoline;

// The C callback of `Member`: the signal's arguments, then the binding. It reaches the owner
// only while it lives, and no exception leaves it.
template <class Owner, class... Args, void (Owner::*Member)(Args...)>
struct WeakTrampoline<Member> {
  static void call(Args... args, gpointer data) noexcept {
    const auto* binding = static_cast<const WeakBinding<Owner>*>(data);
    std::shared_ptr<Owner> owner = binding->owner.lock();
    if (!owner) return;
    try {
      ((*owner).*Member)(args...);
    } catch (const std::exception& failure) {
      owner->callback_failures().record(binding->signal, failure.what());
    } catch (...) {
      owner->callback_failures().record(binding->signal, "unknown exception");
    }
  }
};

template <class Owner>
void free_binding(gpointer data, GClosure*) {
  delete static_cast<WeakBinding<Owner>*>(data);
}

}  // namespace detail

// Connects `signal` (a literal) of `instance` to `Member` of `owner`, holding the owner
// weakly. `Member` takes the signal's arguments (the emitting instance first) and returns
// void; `Owner` has `gst::CallbackFailures& callback_failures()`.
template <auto Member, class Owner>
SignalConnection connect_weak(gpointer instance, const char* signal, const std::shared_ptr<Owner>& owner) {
  auto* binding = new detail::WeakBinding<Owner>{owner, signal};
  gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(&detail::WeakTrampoline<Member>::call), binding,
                                    &detail::free_binding<Owner>, GConnectFlags{});
  return SignalConnection(instance, id);
}

}  // namespace zarn::session::webrtc::gst
