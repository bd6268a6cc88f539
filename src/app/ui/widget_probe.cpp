/*
 * Writes a text report of each frame for tests when ZARN_UI_PROBE_FILE is set. begin_frame clears
 * the frame's text and masks. Drawing code then appends facts and named rectangles, and collects
 * or prunes mask rectangles. end_frame adds the painted count and the surviving masks, then
 * replaces the file. All state lives in one lazily created Probe, absent when the variable is
 * unset or empty, so every call then returns at once.
 */
#include "app/ui/widget_probe.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

namespace zarn::app::ui::probe {
namespace {

struct Area {
  ImVec2 min;
  ImVec2 max;
  bool inside(const Area& outer) const {
    return min.x >= outer.min.x && min.y >= outer.min.y && max.x <= outer.max.x && max.y <= outer.max.y;
  }
};

struct Probe {
  std::string path;
  std::string frame_text;
  std::vector<Area> masks;
  unsigned long frames = 0;
  unsigned long painted = 0;
};

// The environment is read once, on the first call; setting the variable later has no effect.
std::optional<Probe>& probe() {
  static std::optional<Probe> instance = []() -> std::optional<Probe> {
    const char* path = std::getenv("ZARN_UI_PROBE_FILE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return Probe{path, {}, {}, 0, 0};
  }();
  return instance;
}

void append_rect(std::string& out, std::string_view kind, std::string_view name, ImVec2 min, ImVec2 max) {
  char numbers[96];
  // Each rectangle is written as position then width and height, truncated to integers: min (10.7,
  // 20.2) and max (50.9, 40.0) give " 10 20 40 19".
  std::snprintf(numbers, sizeof numbers, " %d %d %d %d\n", static_cast<int>(min.x), static_cast<int>(min.y),
                static_cast<int>(max.x - min.x), static_cast<int>(max.y - min.y));
  out.append(kind).append(" ").append(name).append(numbers);
}

}  // namespace

void begin_frame() {
  if (!probe()) return;
  probe()->frame_text.clear();
  probe()->masks.clear();
}

void fact(std::string_view key, std::string_view value) {
  if (!probe()) return;
  probe()->frame_text.append(key).append(" ").append(value).append("\n");
}

void rect(std::string_view name, ImVec2 min, ImVec2 max) {
  if (!probe()) return;
  append_rect(probe()->frame_text, "rect", name, min, max);
}

void last_item(std::string_view name) {
  if (!probe()) return;
  rect(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void mask(ImVec2 min, ImVec2 max) {
  if (!probe()) return;
  // Only what shows: a value scrolled out of its window hides nothing on screen.
  const ImDrawList* drawn = ImGui::GetWindowDrawList();
  const ImVec2 clip_min = drawn->GetClipRectMin();
  const ImVec2 clip_max = drawn->GetClipRectMax();
  const Area shown{ImVec2(std::max(min.x, clip_min.x), std::max(min.y, clip_min.y)),
                   ImVec2(std::min(max.x, clip_max.x), std::min(max.y, clip_max.y))};
  // An item wholly outside the clip rect leaves an empty or inverted intersection and records
  // nothing.
  if (shown.min.x >= shown.max.x || shown.min.y >= shown.max.y) return;
  probe()->masks.push_back(shown);
}

void cover(ImVec2 min, ImVec2 max) {
  if (!probe()) return;
  const Area over{min, max};
  // Only masks wholly inside the covering window are removed; one that reaches outside it is kept.
  std::erase_if(probe()->masks, [&](const Area& masked) { return masked.inside(over); });
}

void mask_last_item() {
  if (!probe()) return;
  mask(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void end_frame(bool painted) {
  if (!probe()) return;
  Probe& p = *probe();
  ++p.frames;
  if (painted) ++p.painted;
  p.frame_text.append("painted ").append(std::to_string(p.painted)).append("\n");
  for (const Area& masked : p.masks) append_rect(p.frame_text, "mask", "-", masked.min, masked.max);
  // The report is written to a side file, closed by the inner scope, and only then renamed onto
  // the target path, so it is complete before it takes that name.
  const std::string temp = p.path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "frame " << p.frames << "\n" << p.frame_text;
  }
  std::rename(temp.c_str(), p.path.c_str());
}

}  // namespace zarn::app::ui::probe
