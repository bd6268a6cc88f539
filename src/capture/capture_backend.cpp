#include "capture/capture_backend.hpp"

#include <array>
#include <cstdlib>

#include "common/env.hpp"

namespace zarn::capture {

namespace {

// Raw bytes, as the environment holds them: no UTF-8 requirement here. The caller holds the
// environment read lock.
std::optional<std::string> raw_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string display_name(std::uint32_t index) {
  return "Display " + std::to_string(static_cast<std::uint64_t>(index) + 1);
}

Json to_json(const DisplayInfo& display) {
  Json out = Json::object();
  out["index"] = display.index;
  out["width"] = display.width;
  out["height"] = display.height;
  out["x"] = display.x;
  out["y"] = display.y;
  out["primary"] = display.primary;
  out["name"] = display.name;
  return out;
}

Json to_json(const std::vector<DisplayInfo>& displays) {
  Json out = Json::array();
  for (const auto& display : displays) out.push_back(to_json(display));
  return out;
}

std::string_view to_string(CursorShapeType shape) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "default",    "pointer",    "text",        "crosshair",   "move",      "not-allowed",
      "wait",       "progress",   "col-resize",  "row-resize",  "nwse-resize", "nesw-resize",
      "ns-resize",  "ew-resize",  "hidden",      "custom"};
  auto i = static_cast<std::size_t>(shape);
  return i < kNames.size() ? kNames[i] : "default";
}

Json to_json(const CursorShapeInfo& info) {
  Json out = Json::object();
  out["type"] = info.type;
  out["shape"] = std::string(to_string(info.shape));
  out["hotX"] = info.hot_x;
  out["hotY"] = info.hot_y;
  if (info.custom_png_base64) out["customPngBase64"] = *info.custom_png_base64;
  return out;
}

GraphicalEnvironment GraphicalEnvironment::current() {
  auto lock = lock_environment_for_reading();
  return GraphicalEnvironment{raw_env("DISPLAY"), raw_env("XAUTHORITY"), raw_env("WAYLAND_DISPLAY")};
}

}  // namespace zarn::capture
