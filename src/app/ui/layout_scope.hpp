#pragma once

#include <imgui.h>

namespace zarn::app::ui {

// Narrows the current window's content region to [left, right) in screen pixels for the
// scope's life: new lines start at `left` (ImGui::Indent) and wrapped text ends at `right`
// (PushTextWrapPos); the screens ask region_right() and region_avail() for the rest. Scopes
// nest; each restores what it changed. UI thread.
class LayoutScope {
 public:
  LayoutScope(float left, float right);
  ~LayoutScope();
  LayoutScope(const LayoutScope&) = delete;
  LayoutScope& operator=(const LayoutScope&) = delete;

 private:
  float indent_ = 0.0F;
};

// The right edge of the current content region (the innermost scope of the current window, else
// the window's), in screen pixels.
float region_right();
// The width from the cursor to region_right().
float region_avail();
// Sets the wrap position of the following text to region_right(); pair with PopTextWrapPos.
void push_wrap_at_region();

}  // namespace zarn::app::ui
