#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn::capture {

// One captured frame: 4 bytes per pixel in memory order B, G, R, A (native frames keep the X
// server's fourth byte). Rows are contiguous, top row first; stride is always width * 4.
// Owned by whoever holds it; the buffer goes back to its backend through recycle_frame_buffer.
struct CapturedFrame {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// One display as announced to the technician. Coordinates are in the virtual desktop.
struct DisplayInfo {
  std::string name;  // "Display {index + 1}"
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool primary = false;

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// "Display 1" for index 0.
std::string display_name(std::uint32_t index);
// Keys "index", "width", "height", "x", "y", "primary", "name" in that order.
Json to_json(const DisplayInfo& display);
// A JSON array of the displays in the order given (index order).
Json to_json(const std::vector<DisplayInfo>& displays);

enum class CursorShapeType {
  kDefault,
  kPointer,
  kText,
  kCrosshair,
  kMove,
  kNotAllowed,
  kWait,
  kProgress,
  kColResize,
  kRowResize,
  kNwseResize,
  kNeswResize,
  kNsResize,
  kEwResize,
  kHidden,
  kCustom,
};

// The wire text: "default", "pointer", ..., "custom".
std::string_view to_string(CursorShapeType shape);

// A cursor-shape notification for the technician.
struct CursorShapeInfo {
  std::string type;  // message type text chosen by the producing backend
  CursorShapeType shape = CursorShapeType::kDefault;
  std::int32_t hot_x = 0;
  std::int32_t hot_y = 0;
  std::optional<std::string> custom_png_base64;  // only for kCustom; key omitted when absent
};

// Keys "type", "shape", "hotX", "hotY", then "customPngBase64" only when present.
Json to_json(const CursorShapeInfo& info);

// Snapshot of DISPLAY, XAUTHORITY and WAYLAND_DISPLAY as raw bytes (absent = unset). The
// process environment is how a session switch reaches every X client of ours, so a backend
// compares its snapshot with the current one to notice a switch made by another thread.
struct GraphicalEnvironment {
  std::optional<std::string> display;
  std::optional<std::string> xauthority;
  std::optional<std::string> wayland_display;

  // Reads the three variables without taking the session-discovery lock. Any thread.
  static GraphicalEnvironment current();

  friend bool operator==(const GraphicalEnvironment&, const GraphicalEnvironment&) = default;
};

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The screen source of one display. Created on the session task (which may call name() and
// screen_size() before handing it over), then moved, as a std::unique_ptr, to exactly one
// capture thread, which makes every further call. Not thread-safe; holds no locks. The backend
// owns its X connection and buffers; destroying it closes them.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  CaptureBackend() = default;
  CaptureBackend(const CaptureBackend&) = delete;
  CaptureBackend& operator=(const CaptureBackend&) = delete;

  // A human-readable name for logs. Any time, cheap.
  virtual std::string name() const = 0;
  // Prepares capturing. Capture thread, once, before the first capture_frame.
  virtual Status start() = 0;
  // Blocks until one frame is captured. Capture thread. The frame's size is screen_size() for
  // the backend's whole life. The returned buffer belongs to the caller.
  virtual Result<CapturedFrame> capture_frame() = 0;
  // The fixed frame size. Any time.
  virtual ScreenSize screen_size() const = 0;
  // Whether frames should contain the cursor; backends may ignore it. Capture thread.
  virtual void set_cursor_compositing(bool enabled) = 0;
  // A cursor change to forward to the technician, if any since the last call. Capture thread,
  // after frames.
  virtual std::optional<CursorShapeInfo> cursor_shape_update() = 0;
  // Hands a frame's buffer back once encoded so its allocation is reused; the backend takes
  // ownership and drops the buffer it held. Capture thread.
  virtual void recycle_frame_buffer(std::vector<std::uint8_t> buffer) = 0;
};

}  // namespace zarn::capture
