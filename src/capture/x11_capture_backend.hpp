#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "capture/capture_backend.hpp"
#include "capture/x11_getimage_fallback.hpp"
#include "capture/x11_shm_grab.hpp"
#include "common/thread_checker.hpp"
#include "desktop_session/graphical_session.hpp"
#include "common/clock.hpp"
#include "common/log_throttle.hpp"

namespace zarn::capture {

// One display of the Xorg session. Frames are always the monitor's creation-time size; they
// come from native capture while the server's format is plain BGRX and the monitor keeps its
// size, and from the screenshot path (converted, rescaled when needed) otherwise. A session
// switch published through the environment, a RandR layout change or a failed grab makes it
// re-resolve and reopen. Used by one capture thread; owns its X connection.
class X11CaptureBackend final : public CaptureBackend {
 public:
  // The monitors of the current default display as announced to the technician.
  static Result<std::vector<DisplayInfo>> enumerate_displays();
  // Opens the display at `index` of the monitor list. `clock` times the retries of native
  // capture and must outlive the backend; `sources` is where a lost session is looked for.
  static Result<std::unique_ptr<X11CaptureBackend>> open(std::uint32_t index, const Clock& clock = system_clock(),
                                                         desktop_session::DiscoverySources sources = {});

  std::string name() const override;
  Status start() override;
  Result<CapturedFrame> capture_frame() override;
  ScreenSize screen_size() const override;
  void set_cursor_compositing(bool enabled) override;
  std::optional<CursorShapeInfo> cursor_shape_update() override;
  void recycle_frame_buffer(std::vector<std::uint8_t> buffer) override;

  // Whether frames currently come from the server directly (for tests and benchmarks).
  bool native() const { return xorg_.has_value(); }
  bool native_uses_shared_memory() const { return xorg_ && xorg_->uses_shared_memory(); }

 private:
  X11CaptureBackend(MonitorDescription monitor, std::uint32_t index, const Clock& clock,
                    desktop_session::DiscoverySources sources);
  static Result<MonitorDescription> screen_for_index(std::uint32_t index,
                                                     const desktop_session::DiscoverySources& sources);
  void open_xorg();
  Status refresh_screen();
  Result<CapturedFrame> capture_current();
  Result<CapturedFrame> capture_native();
  Result<CapturedFrame> capture_fallback();
  // The first frame binds the backend to its capture thread; later calls must come from it.
  void check_capture_thread();

  const Clock& clock_;
  const desktop_session::DiscoverySources sources_;
  std::vector<std::uint8_t> frame_buffer_;
  std::optional<X11ShmGrab> xorg_;
  std::chrono::steady_clock::time_point next_refresh_;
  MonitorDescription monitor_;
  std::uint32_t display_index_;
  std::uint32_t initial_width_;
  std::uint32_t initial_height_;
  EveryNth scaling_announcement_ = EveryNth::once();
  ThreadChecker capture_thread_;
};

}  // namespace zarn::capture
