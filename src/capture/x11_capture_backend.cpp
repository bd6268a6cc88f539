#include "capture/x11_capture_backend.hpp"

#include <cassert>

#include "capture/frame_conversion.hpp"
#include "desktop_session/graphical_session.hpp"
#include "common/log.hpp"
#include "common/try.hpp"

namespace zarn::capture {

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(2);

Error no_longer_available(std::uint32_t index) {
  return Error("Linux display " + std::to_string(index) + " is no longer available");
}

Result<std::vector<MonitorDescription>> listed_monitors() {
  auto monitors = list_monitors();
  if (!monitors) return std::move(monitors).error().context("Failed to enumerate Linux displays");
  return monitors;
}

}  // namespace

Result<std::vector<DisplayInfo>> X11CaptureBackend::enumerate_displays() {
  ZARN_TRY(auto monitors, listed_monitors());
  std::vector<DisplayInfo> displays;
  for (std::uint32_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    displays.push_back(DisplayInfo{display_name(i), i, m.width, m.height, m.x, m.y, m.primary});
  }
  return displays;
}

Result<MonitorDescription> X11CaptureBackend::screen_for_index(std::uint32_t index, const desktop_session::DiscoverySources& sources) {
  auto monitors = listed_monitors();
  std::optional<Error> first_error;
  if (!monitors) {
    first_error = std::move(monitors).error();
  } else if (index >= monitors->size()) {
    first_error = no_longer_available(index);
  } else {
    return (*monitors)[index];
  }

  auto session = desktop_session::refresh_graphical_session(sources);
  if (!session) {
    return Error("Linux display became unavailable (" + first_error->render() +
                     ") and no replacement Xorg session could be attached",
                 std::move(session).error());
  }
  log::get(log::kCapture)
      ->info("Linux capture switched to Xorg display {} using {}", session->display, session->xauthority);
  auto again = list_monitors();
  if (!again) return std::move(again).error().context("Failed to enumerate Linux displays after session switch");
  if (index >= again->size()) return no_longer_available(index);
  return (*again)[index];
}

Result<std::unique_ptr<X11CaptureBackend>> X11CaptureBackend::open(std::uint32_t index, const Clock& clock,
                                                                    desktop_session::DiscoverySources sources) {
  ZARN_TRY(auto monitor, screen_for_index(index, sources));
  log::get(log::kCapture)
      ->info("Linux capture initialized for display {}: {}x{} @ ({},{})", index, monitor.width, monitor.height,
             monitor.x, monitor.y);
  std::unique_ptr<X11CaptureBackend> capture(new X11CaptureBackend(std::move(monitor), index, clock, std::move(sources)));
  capture->open_xorg();
  capture->next_refresh_ = clock.steady_now() + kRetryInterval;
  return capture;
}

X11CaptureBackend::X11CaptureBackend(MonitorDescription monitor, std::uint32_t index, const Clock& clock,
                                     desktop_session::DiscoverySources sources)
    : clock_(clock),
      sources_(std::move(sources)),
      monitor_(std::move(monitor)),
      display_index_(index),
      initial_width_(monitor_.width),
      initial_height_(monitor_.height) {}

void X11CaptureBackend::open_xorg() {
  xorg_.reset();  // the old connection goes before the new one opens
  auto opened = X11ShmGrab::open(monitor_.scale_factor, static_cast<std::uint64_t>(initial_width_) * initial_height_);
  if (!opened) {
    log::get(log::kCapture)
        ->info("Linux native BGRX capture unavailable: {}; using screenshot capture instead", opened.error().render());
    return;
  }
  xorg_ = std::move(*opened);
}

Status X11CaptureBackend::refresh_screen() {
  ZARN_TRY(monitor_, screen_for_index(display_index_, sources_));
  open_xorg();
  next_refresh_ = clock_.steady_now() + kRetryInterval;
  return {};
}

std::string X11CaptureBackend::name() const { return "Linux screen capture"; }

Status X11CaptureBackend::start() { return {}; }

ScreenSize X11CaptureBackend::screen_size() const { return ScreenSize{initial_width_, initial_height_}; }

void X11CaptureBackend::set_cursor_compositing(bool /*enabled*/) {}

std::optional<CursorShapeInfo> X11CaptureBackend::cursor_shape_update() { return std::nullopt; }

void X11CaptureBackend::recycle_frame_buffer(std::vector<std::uint8_t> buffer) {
  check_capture_thread();
  frame_buffer_ = std::move(buffer);
}

void X11CaptureBackend::check_capture_thread() { ZARN_DCHECK_CALLED_ON_THREAD(capture_thread_); }

Result<CapturedFrame> X11CaptureBackend::capture_frame() {
  check_capture_thread();
  if (!xorg_) {
    if (clock_.steady_now() >= next_refresh_) {
      if (auto refreshed = refresh_screen(); !refreshed) return std::move(refreshed).error();
    }
  } else if (GraphicalEnvironment::current() != xorg_->environment() ||
             xorg_->drain_events() != X11ShmGrab::Pending::kNothing) {
    if (auto refreshed = refresh_screen(); !refreshed) return std::move(refreshed).error();
  }

  auto frame = capture_current();
  if (frame) return frame;

  Error capture_error = std::move(frame).error();
  xorg_.reset();
  (void)desktop_session::refresh_graphical_session(sources_);  // only its environment update matters here
  if (auto refreshed = refresh_screen(); !refreshed) {
    return Error("Linux capture failed (" + capture_error.render() + ") and could not reopen",
                 std::move(refreshed).error());
  }
  return capture_current().context("Linux capture failed after reopen");
}

Result<CapturedFrame> X11CaptureBackend::capture_current() {
  if (xorg_ && monitor_.width == initial_width_ && monitor_.height == initial_height_) return capture_native();
  return capture_fallback();
}

Result<CapturedFrame> X11CaptureBackend::capture_native() {
  std::vector<std::uint8_t> buffer = std::move(frame_buffer_);
  frame_buffer_ = {};
  if (auto grabbed = xorg_->grab(monitor_.x, monitor_.y, monitor_.width, monitor_.height, buffer); !grabbed) {
    frame_buffer_ = std::move(buffer);  // keep the allocation for the next attempt
    return std::move(grabbed).error();
  }
  return CapturedFrame{std::move(buffer), monitor_.width, monitor_.height, monitor_.width * 4};
}

Result<CapturedFrame> X11CaptureBackend::capture_fallback() {
  auto image = capture_monitor_rgba(monitor_);
  if (!image) return std::move(image).error().context("Failed to capture Linux display " + std::to_string(display_index_));
  const std::uint32_t out_width = std::max<std::uint32_t>(initial_width_, 1);
  const std::uint32_t out_height = std::max<std::uint32_t>(initial_height_, 1);
  if ((image->width != out_width || image->height != out_height) && scaling_announcement_.next()) {
    log::get(log::kCapture)
        ->info("Linux capture frame is {}x{} for logical display {}x{}; scaling before encode", image->width,
               image->height, out_width, out_height);
  }
  return rgba_to_frame(*image, out_width, out_height);
}

}  // namespace zarn::capture
