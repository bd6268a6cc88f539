#pragma once

#include <string_view>

#include "app/ui/framed_box.hpp"
#include "app/ui/screens.hpp"

// The cards of the settings window (settings_window.cpp lays them out). UI thread.
namespace zarn::app::ui {

FramedBox::Look settings_card_look(const Palette& palette);
void card_title(const Palette& palette, std::string_view title);
void align_right(float width);

void draw_updates_card(ScreenContext& ctx);
void draw_device_card(ScreenContext& ctx);
void draw_tenants_card(ScreenContext& ctx);
void draw_readiness_card(ScreenContext& ctx);
void draw_controls_card(ScreenContext& ctx);
void draw_support_card(ScreenContext& ctx);
void draw_history(ScreenContext& ctx);

}  // namespace zarn::app::ui
