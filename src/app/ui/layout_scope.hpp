#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace zarn::app::ui {

// Narrows the current window's content region to [left, right) in screen pixels for the
// scope's life: new lines start at `left`, wrapped text and available width end at `right`.
// Scopes nest; each restores what it changed. UI thread.
class LayoutScope {
 public:
  LayoutScope(float left, float right) : window_(ImGui::GetCurrentWindow()) {
    saved_work_max_ = window_->WorkRect.Max.x;
    saved_content_max_ = window_->ContentRegionRect.Max.x;
    indent_delta_ = left - (window_->Pos.x + window_->DC.Indent.x + window_->DC.ColumnsOffset.x);
    window_->DC.Indent.x += indent_delta_;
    window_->WorkRect.Max.x = right;
    window_->ContentRegionRect.Max.x = right;
  }
  ~LayoutScope() {
    window_->DC.Indent.x -= indent_delta_;
    window_->WorkRect.Max.x = saved_work_max_;
    window_->ContentRegionRect.Max.x = saved_content_max_;
  }
  LayoutScope(const LayoutScope&) = delete;
  LayoutScope& operator=(const LayoutScope&) = delete;

 private:
  ImGuiWindow* window_;
  float saved_work_max_ = 0;
  float saved_content_max_ = 0;
  float indent_delta_ = 0;
};

}  // namespace zarn::app::ui
