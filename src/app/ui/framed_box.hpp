#pragma once

#include <optional>

#include <imgui.h>

#include "app/ui/layout_scope.hpp"

namespace zarn::app::ui {

// A frame around whatever is drawn during its life: fill, 1-point border, inner margin and
// rounded corners (in pixels), `width` pixels wide (0: the available width) and as tall as its
// content. The background is drawn behind the content through a draw-list splitter, so boxes nest. Once
// closed, the box is the last item (ImGui::GetItemRectMin/Max give its rectangle).
class FramedBox {
 public:
  struct Look {
    ImU32 fill = 0;
    ImU32 border = 0;
    ImVec2 margin{12.0F, 10.0F};
    float rounding = 10.0F;
  };
  FramedBox(const Look& look, float width = 0.0F);
  ~FramedBox();
  FramedBox(const FramedBox&) = delete;
  FramedBox& operator=(const FramedBox&) = delete;

  // The width inside the margins.
  float inner_width() const { return width_ - 2.0F * look_.margin.x; }

 private:
  Look look_;
  float width_;
  ImVec2 start_;
  ImDrawListSplitter splitter_;
  std::optional<LayoutScope> scope_;
};

}  // namespace zarn::app::ui
