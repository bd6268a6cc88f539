#include "input/xdo_handle.hpp"

#include <X11/Xlib.h>

extern "C" {
#include <xdo.h>
}

#include <set>

#include "common/env.hpp"
#include "common/mutex.hpp"

namespace zarn::input {

namespace {

Mutex g_broken_mutex;
std::set<Display*>& broken_displays() ZARN_REQUIRES(g_broken_mutex) {
  static std::set<Display*> displays;
  return displays;
}

void mark_broken(Display* display) {
  MutexLock lock(g_broken_mutex);
  broken_displays().insert(display);
}

// X protocol errors (a window gone, a bad keysym) show up as libxdo return codes; never exit.
int ignore_x_error(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }
int note_io_error(Display* display) {
  mark_broken(display);
  return 0;
}
// Returning from the exit handler keeps the process alive; the display stays unusable.
void keep_running(Display* display, void* /*user_data*/) { mark_broken(display); }

void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(ignore_x_error);
    XSetIOErrorHandler(note_io_error);
  });
}

}  // namespace

Result<XdoHandle> XdoHandle::open() {
  install_error_handlers();
  auto display = env_var("DISPLAY");
  auto lock = lock_environment_for_reading();  // Xlib reads DISPLAY and XAUTHORITY
  xdo_t* xdo = xdo_new(nullptr);
  lock.unlock();
  if (xdo == nullptr) {
    return fail("libxdo could not open X display " + (display ? "\"" + *display + "\"" : std::string("(DISPLAY unset)")));
  }
  XSetIOErrorExitHandler(xdo->xdpy, keep_running, nullptr);
  return XdoHandle(xdo);
}

XdoHandle::XdoHandle(XdoHandle&& other) noexcept : xdo_(other.xdo_) { other.xdo_ = nullptr; }

XdoHandle& XdoHandle::operator=(XdoHandle&& other) noexcept {
  if (this != &other) {
    reset();
    xdo_ = other.xdo_;
    other.xdo_ = nullptr;
  }
  return *this;
}

XdoHandle::~XdoHandle() { reset(); }

bool XdoHandle::broken() const {
  if (xdo_ == nullptr) return false;
  MutexLock lock(g_broken_mutex);
  return broken_displays().count(xdo_->xdpy) != 0;
}

void XdoHandle::reset() {
  if (xdo_ == nullptr) return;
  Display* display = xdo_->xdpy;
  xdo_free(xdo_);
  xdo_ = nullptr;
  MutexLock lock(g_broken_mutex);
  broken_displays().erase(display);  // the address may be reused by a later connection
}

}  // namespace zarn::input
