/*
 * Runs an X client on its own thread that draws painted_clock_now() as kBits block pairs, white on
 * top for a 1 bit with the inverse beneath. The constructor blocks until that thread has mapped
 * its window or failed to open the display. The destructor sets stop_ and joins, so painting stops
 * when the object is destroyed.
 */
#include "clock_painter.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <stdexcept>

namespace zarn::bench {

std::uint32_t painted_clock_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The value wraps every 2^24 ms, about 4.66 hours.
  return static_cast<std::uint32_t>(ms.count() % ClockPainter::kModulo);
}

ClockPainter::ClockPainter(const std::string& display) {
  std::promise<void> ready;
  std::future<void> painting = ready.get_future();
  // ready is captured by reference; it remains valid because the constructor waits on its future
  // before returning.
  thread_ = std::thread([this, display, &ready] { run(display, ready); });
  painting.wait();
}

ClockPainter::~ClockPainter() {
  stop_ = true;
  thread_.join();
}

void ClockPainter::run(const std::string& name, std::promise<void>& ready) {
  Display* display = XOpenDisplay(name.c_str());
  // On failure ready is still set, so the constructor returns and nothing is painted.
  if (display == nullptr) {
    ready.set_value();
    return;
  }
  int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  // override_redirect keeps the window manager from moving or decorating the window at 0,0.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, kBits * kBlock, 2 * kBlock, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                &attributes);
  XMapRaised(display, window);
  GC white = XCreateGC(display, window, 0, nullptr);
  GC black = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, white, WhitePixel(display, screen));
  XSetForeground(display, black, BlackPixel(display, screen));
  // The sync makes the window mapped by the time the constructor returns.
  XSync(display, False);
  ready.set_value();
  // Repaint every 2 ms: the capture at 30 fps sees a time at most 2 ms old.
  while (!stop_.load()) {
    std::uint32_t now = painted_clock_now();
    for (int bit = 0; bit < kBits; ++bit) {
      // The most significant bit is the leftmost block. With 24 bits, a value of 5 makes the last
      // three top blocks white, black, white.
      bool set = ((now >> (kBits - 1 - bit)) & 1u) != 0;
      XFillRectangle(display, window, set ? white : black, bit * kBlock, 0, kBlock, kBlock);
      XFillRectangle(display, window, set ? black : white, bit * kBlock, kBlock, kBlock, kBlock);
    }
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XFreeGC(display, white);
  XFreeGC(display, black);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace zarn::bench
