/*
 * Makes an X display available to the process under one process-wide lock. prepare keeps a usable
 * DISPLAY and XAUTHORITY already in the environment and otherwise discovers them. refresh always
 * discovers. A discovery that succeeds writes its values into the environment. Leaving the locked
 * section by exception poisons the lock, and every later prepare or refresh then fails at once.
 */
#include "desktop_session/graphical_session.hpp"

#include <cstdlib>
#include <exception>

#include "common/mutex.hpp"
#include "desktop_session/session_discovery.hpp"
#include "common/env.hpp"

namespace zarn::desktop_session {

namespace {

// One lock for the whole process: discovery plus the environment update is one atomic step.
// A holder that leaves by exception marks it broken for good, since the environment may then
// be half-written.
struct ResolverLock {
  Mutex mutex;
  bool poisoned ZARN_GUARDED_BY(mutex) = false;
};

ResolverLock& resolver_lock() {
  static ResolverLock lock;
  return lock;
}

class PoisonOnUnwind {
 public:
  // Counts the exceptions already in flight at construction, so only one thrown inside this scope
  // sets poisoned.
  explicit PoisonOnUnwind(ResolverLock& lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}
  // Lives inside the holder's lock scope, which the analysis cannot tie to `lock_`.
  ~PoisonOnUnwind() ZARN_NO_THREAD_SAFETY_ANALYSIS {
    if (std::uncaught_exceptions() > exceptions_) lock_.poisoned = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  ResolverLock& lock_;
  int exceptions_;
};

constexpr const char* kPoisonedMessage = "Linux graphical-session resolver lock was poisoned";

void publish(const LinuxGraphicalSession& session) {
  set_env_var("DISPLAY", session.display);
  set_env_var("XAUTHORITY", session.xauthority);
  unset_env_var("WAYLAND_DISPLAY");
}

Result<LinuxGraphicalSession> discover_and_publish(const DiscoverySources& sources) {
  auto session = discovery::discover_graphical_session(sources);
  // Only a successful discovery writes the environment; a failure leaves it as it was.
  if (session) publish(*session);
  return session;
}

std::optional<LinuxGraphicalSession> usable_own_environment() {
  auto display = env_var("DISPLAY");
  auto authority = env_var("XAUTHORITY");
  // Both variables must be set, and DISPLAY must be non-empty.
  if (!display || !authority || display->empty()) return std::nullopt;
  // XAUTHORITY must also name an absolute path to a regular file; otherwise discovery runs.
  if (!discovery::is_absolute_regular_file(*authority)) return std::nullopt;
  return LinuxGraphicalSession{*display, *authority, std::nullopt};
}

}  // namespace

Result<LinuxGraphicalSession> prepare_graphical_session(const DiscoverySources& sources) {
  auto& lock = resolver_lock();
  MutexLock guard(lock.mutex);
  if (lock.poisoned) return fail(kPoisonedMessage);
  // Created after the poisoned check, so an early return on a poisoned lock cannot set it again.
  PoisonOnUnwind poison(lock);
  if (auto own = usable_own_environment()) return *own;
  return discover_and_publish(sources);
}

Result<LinuxGraphicalSession> refresh_graphical_session(const DiscoverySources& sources) {
  auto& lock = resolver_lock();
  MutexLock guard(lock.mutex);
  if (lock.poisoned) return fail(kPoisonedMessage);
  PoisonOnUnwind poison(lock);
  return discover_and_publish(sources);
}

Status wake_graphical_session(const LinuxGraphicalSession& session) {
  auto dpms = discovery::run_xset(session, {"dpms", "force", "on"});
  auto saver = discovery::run_xset(session, {"s", "reset"});
  // Either xset call succeeding is enough; only when both fail does the error carry both messages.
  if (dpms || saver) return {};
  return fail("Could not wake Xorg display " + session.display + ": DPMS wake failed (" + dpms.error().render() +
              "); screen-saver reset failed (" + saver.error().render() + ")");
}

}  // namespace zarn::desktop_session
