/*
 * Splits the window's draw list into two channels. Content drawn during the box's life goes to
 * channel 1. Once EndGroup gives the content's bottom, the destructor paints fill and border into
 * channel 0 and merges, which puts them behind. A final Dummy spanning the box makes it the last
 * item.
 */
#include "app/ui/framed_box.hpp"

#include "app/ui/ui_metrics.hpp"

namespace zarn::app::ui {

FramedBox::FramedBox(const Look& look, float width) : look_(look) {
  start_ = ImGui::GetCursorScreenPos();
  width_ = width > 0.0F ? width : region_avail();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  splitter_.Split(draw, 2);
  splitter_.SetCurrentChannel(draw, 1);
  scope_.emplace(start_.x + look_.margin.x, start_.x + width_ - look_.margin.x);
  ImGui::SetCursorScreenPos(ImVec2(start_.x + look_.margin.x, start_.y + look_.margin.y));
  ImGui::BeginGroup();
}

FramedBox::~FramedBox() {
  ImGui::EndGroup();
  const float content_bottom = ImGui::GetItemRectMax().y;
  scope_.reset();
  const ImVec2 max(start_.x + width_, content_bottom + look_.margin.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  splitter_.SetCurrentChannel(draw, 0);
  draw->AddRectFilled(start_, max, look_.fill, look_.rounding);
  if (look_.border != 0) draw->AddRect(start_, max, look_.border, look_.rounding, 0, px(1.0F));
  splitter_.Merge(draw);
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(width_, max.y - start_.y));
}

}  // namespace zarn::app::ui
