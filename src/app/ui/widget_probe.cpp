#include "app/ui/widget_probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace zarn::app::ui::probe {
namespace {

struct Probe {
  std::string path;
  std::string frame_text;
  unsigned long frames = 0;
};

std::optional<Probe>& probe() {
  static std::optional<Probe> instance = []() -> std::optional<Probe> {
    const char* path = std::getenv("ZARN_UI_PROBE_FILE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return Probe{path, {}, 0};
  }();
  return instance;
}

void append_rect(std::string& out, std::string_view kind, std::string_view name, ImVec2 min, ImVec2 max) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %d %d %d %d\n", static_cast<int>(min.x), static_cast<int>(min.y),
                static_cast<int>(max.x - min.x), static_cast<int>(max.y - min.y));
  out.append(kind).append(" ").append(name).append(numbers);
}

}  // namespace

void begin_frame() {
  if (!probe()) return;
  probe()->frame_text.clear();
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
  append_rect(probe()->frame_text, "mask", "-", min, max);
}

void mask_last_item() {
  if (!probe()) return;
  mask(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void end_frame() {
  if (!probe()) return;
  Probe& p = *probe();
  ++p.frames;
  const std::string temp = p.path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "frame " << p.frames << "\n" << p.frame_text;
  }
  std::rename(temp.c_str(), p.path.c_str());
}

}  // namespace zarn::app::ui::probe
