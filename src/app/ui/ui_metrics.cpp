/*
 * Stores the content scale that px() multiplies by, and spaces items exactly.
 */
#include "app/ui/ui_metrics.hpp"

namespace zarn::app::ui {
namespace {
float g_scale = 1.0F;
}  // namespace

float content_scale() { return g_scale; }
// A zero or negative scale falls back to 1.
void set_content_scale(float scale) { g_scale = scale > 0.0F ? scale : 1.0F; }

void gap(float points) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + px(points));
}

}  // namespace zarn::app::ui
