/*
 * Resets the current ImGui context's style to the toolkit defaults. It then sets corner radii,
 * border widths, padding and spacing in points, and maps each colour slot it names to a palette
 * role. Last, it scales every size by the content scale. Frames, buttons, headers and scrollbars
 * share the palette's Tile, TileHover, Surface and Border roles, so they change together when the
 * scheme does.
 */
#include "app/ui/ui_style.hpp"

#include <imgui.h>

#include "app/ui/ui_colour.hpp"

namespace zarn::app::ui {

void apply_palette_style(const Palette& palette, float scale) {
  ImGuiStyle& style = ImGui::GetStyle();
  // Starting from a fresh default style keeps each call independent: ScaleAllSizes multiplies in
  // place, so sizes the defaults supply and nothing below resets would otherwise be scaled again
  // on every call.
  style = ImGuiStyle();
  style.FrameRounding = 10.0F;
  style.GrabRounding = 10.0F;
  style.ChildRounding = 10.0F;
  style.PopupRounding = 10.0F;
  style.ScrollbarRounding = 10.0F;
  style.WindowRounding = 12.0F;
  style.FrameBorderSize = 1.0F;
  style.WindowBorderSize = 1.0F;
  style.FramePadding = ImVec2(10.0F, 6.0F);
  style.ItemSpacing = ImVec2(8.0F, 6.0F);
  style.WindowPadding = ImVec2(16.0F, 14.0F);

  // Both the role and the optional factor go to colour_vec.
  const auto c = [&](PaletteRole role, float factor = 1.0F) { return colour_vec(palette[role], factor); };
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = c(PaletteRole::TextPrimary);
  colours[ImGuiCol_TextDisabled] = c(PaletteRole::TextMuted);
  colours[ImGuiCol_WindowBg] = c(PaletteRole::Background);
  // Transparent child, border-shadow, scrollbar-track and resize-grip fills let the window
  // background show through.
  colours[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  colours[ImGuiCol_PopupBg] = c(PaletteRole::Surface);
  colours[ImGuiCol_Border] = c(PaletteRole::Border);
  colours[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  colours[ImGuiCol_FrameBg] = c(PaletteRole::Surface);
  colours[ImGuiCol_FrameBgHovered] = c(PaletteRole::Tile);
  colours[ImGuiCol_FrameBgActive] = c(PaletteRole::TileHover);
  colours[ImGuiCol_TitleBg] = c(PaletteRole::Surface);
  colours[ImGuiCol_TitleBgActive] = c(PaletteRole::Surface);
  colours[ImGuiCol_TitleBgCollapsed] = c(PaletteRole::Surface);
  colours[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  colours[ImGuiCol_ScrollbarGrab] = c(PaletteRole::TileHover);
  colours[ImGuiCol_ScrollbarGrabHovered] = c(PaletteRole::Border);
  colours[ImGuiCol_ScrollbarGrabActive] = c(PaletteRole::Border);
  colours[ImGuiCol_CheckMark] = c(PaletteRole::Brand);
  colours[ImGuiCol_Button] = c(PaletteRole::Tile);
  colours[ImGuiCol_ButtonHovered] = c(PaletteRole::TileHover);
  colours[ImGuiCol_ButtonActive] = c(PaletteRole::Border);
  colours[ImGuiCol_Header] = c(PaletteRole::Tile);
  colours[ImGuiCol_HeaderHovered] = c(PaletteRole::TileHover);
  colours[ImGuiCol_HeaderActive] = c(PaletteRole::Border);
  colours[ImGuiCol_Separator] = c(PaletteRole::Border);
  colours[ImGuiCol_TextSelectedBg] = c(PaletteRole::Brand, 0.35F);
  colours[ImGuiCol_NavHighlight] = c(PaletteRole::Accent);
  colours[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  colours[ImGuiCol_ResizeGripHovered] = c(PaletteRole::Accent, 0.5F);
  colours[ImGuiCol_ResizeGripActive] = c(PaletteRole::Accent);
  // Comes last, so the point values above become pixels: at scale 2 a frame rounding of 10 becomes
  // 20.
  style.ScaleAllSizes(scale);
}

}  // namespace zarn::app::ui
