#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/capture_backend.hpp"
#include "capture/x11_display.hpp"

namespace zarn::capture {

class ShmSegment;

// Native capture from the X server: an own connection to the default display whose root
// window already holds pixels as BGRX, grabbed through MIT-SHM when the server offers it and
// with plain GetImage otherwise. Owned and used by one capture thread.
class X11ShmGrab {
 public:
  // Runs every check that native capture needs against the current default display; the error
  // says why it is not possible. `max_pixels` sizes the shared-memory segment.
  static Result<X11ShmGrab> open(double scale_factor, std::uint64_t max_pixels);

  X11ShmGrab(X11ShmGrab&&) noexcept;
  X11ShmGrab& operator=(X11ShmGrab&&) noexcept;
  ~X11ShmGrab();

  // The environment snapshot taken when the connection was opened.
  const GraphicalEnvironment& environment() const { return environment_; }
  bool uses_shared_memory() const { return shm_ != nullptr; }

  enum class Pending { kNothing, kLayoutChanged, kConnectionLost };
  // Reads every queued event without blocking; RandR notifications count as a layout change.
  Pending drain_events();

  // Grabs the rectangle of the root window into `buffer` (cleared and resized to w * h * 4).
  Status grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
              std::vector<std::uint8_t>& buffer);

 private:
  X11ShmGrab() = default;
  Status grab_shared(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                     std::vector<std::uint8_t>& buffer);
  Status grab_plain(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                    std::vector<std::uint8_t>& buffer);

  x11::Connection connection_;
  GraphicalEnvironment environment_;
  xcb_window_t root_ = 0;
  std::uint8_t root_depth_ = 0;
  std::uint8_t randr_first_event_ = 0;
  std::unique_ptr<ShmSegment> shm_;  // declared after the connection: released before it
};

}  // namespace zarn::capture
