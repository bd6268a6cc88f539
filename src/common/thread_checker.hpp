#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace zarn {

// For objects that must be used from one thread only (the UI thread, a capture thread): binds
// to the thread that first calls it and, in debug builds, asserts every later caller is the
// same one. In release builds it holds nothing and checks nothing.
//
//   ThreadChecker thread_checker_;
//   void Foo::frame() { ZARN_DCHECK_CALLED_ON_THREAD(thread_checker_); ... }
#ifndef NDEBUG
class ThreadChecker {
 public:
  // True on the bound thread; the first call binds it.
  bool called_on_bound_thread() const {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id bound{};
    return owner_.compare_exchange_strong(bound, self) || bound == self;
  }
  // The object moves to another thread: the next caller binds it again.
  void detach() { owner_.store(std::thread::id{}); }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};
#define ZARN_DCHECK_CALLED_ON_THREAD(checker) \
  assert((checker).called_on_bound_thread() && "called from a thread other than the object's own")
#else
class ThreadChecker {
 public:
  bool called_on_bound_thread() const { return true; }
  void detach() {}
};
#define ZARN_DCHECK_CALLED_ON_THREAD(checker) ((void)(checker))
#endif

}  // namespace zarn
