#include "app/ui/layout_scope.hpp"

#include <vector>

namespace zarn::app::ui {
namespace {

// One entry per live scope. The draw list tells which window a scope belongs to: a child window
// opened inside a scope has its own region.
struct Region {
  const ImDrawList* window;
  float left;
  float right;
};

std::vector<Region>& regions() {
  static std::vector<Region> stack;
  return stack;
}

const Region* current_region() {
  const ImDrawList* window = ImGui::GetWindowDrawList();
  for (auto it = regions().rbegin(); it != regions().rend(); ++it) {
    if (it->window == window) return &*it;
  }
  return nullptr;
}

// Where a new line starts, in screen pixels.
float line_start() {
  if (const Region* region = current_region()) return region->left;
  return ImGui::GetWindowPos().x + ImGui::GetCursorStartPos().x;
}

}  // namespace

LayoutScope::LayoutScope(float left, float right) {
  indent_ = left - line_start();
  // Indent(0) would indent by the style's default step.
  if (indent_ != 0.0F) ImGui::Indent(indent_);
  regions().push_back({ImGui::GetWindowDrawList(), left, right});
  ImGui::PushTextWrapPos(right - ImGui::GetWindowPos().x + ImGui::GetScrollX());
}

LayoutScope::~LayoutScope() {
  ImGui::PopTextWrapPos();
  regions().pop_back();
  if (indent_ != 0.0F) ImGui::Unindent(indent_);
}

float region_right() {
  if (const Region* region = current_region()) return region->right;
  return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

float region_avail() { return region_right() - ImGui::GetCursorScreenPos().x; }

void push_wrap_at_region() { ImGui::PushTextWrapPos(region_right() - ImGui::GetWindowPos().x + ImGui::GetScrollX()); }

}  // namespace zarn::app::ui
