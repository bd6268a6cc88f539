/*
 * Lays out the desktop window every frame as three fixed, borderless panels stacked in the
 * viewport's work area: a header kHeaderHeight tall, a central panel, and an activity drawer at
 * the bottom whose height follows log_drawer_open. Before drawing, draw_main_window reports the
 * state it shows as probe facts. draw_central then stacks the error banner and the access-request
 * card when they are present, the view chosen from the state, and the footer. The update and
 * settings windows are drawn last, and only while their flags are set.
 */
#include <algorithm>

#include "app/presentation.hpp"
#include "app/screen_texts.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/ui_metrics.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"

namespace zarn::app::ui {
namespace {

constexpr float kHeaderHeight = 88.0F;
// Shared by the three panels: no title bar, resizing or scrollbar (NoDecoration), no moving,
// nothing saved, and focusing a panel does not raise it above windows drawn later.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The name the probe reports for each view; "?" appears only for a value outside the four cases.
const char* view_name(AppView view) {
  switch (view) {
    case AppView::Session: return "session";
    case AppView::Enrollment: return "enrollment";
    case AppView::ManagedReady: return "managed";
    case AppView::Ready: return "ready";
  }
  return "?";
}

// Open: the larger of 42 % of the work height and px(220), so a 1000-high work area gives 420 when
// px(220) is smaller. Closed: a px(40) strip.
float drawer_height(const AppState& state, float window_height) {
  return state.log_drawer_open ? std::max(0.42F * window_height, px(220.0F)) : px(40.0F);
}

void draw_central(ScreenContext& ctx) {
  // The banner and the card come before the view, so while they show they push it down.
  if (ctx.state.last_error) {
    draw_error_banner(ctx);
    probe::last_item("error_banner");
  }
  if (ctx.state.pending_access_request) {
    draw_pending_access_request(ctx);
    probe::last_item("access_card");
  }
  ImGui::Dummy(px(0.0F, space::kCentralTop));
  const AppView view = choose_view(ctx.state);
  probe::fact("view", view_name(view));
  switch (view) {
    case AppView::Session: draw_session_view(ctx); break;
    case AppView::Enrollment: draw_enrollment_view(ctx); break;
    case AppView::ManagedReady: draw_managed_ready_view(ctx); break;
    case AppView::Ready: draw_ready_view(ctx); break;
  }
  ImGui::Dummy(px(0.0F, space::kFooter));
  text_centred(footer_text(), type::kCaption, ctx.palette[PaletteRole::TextMuted]);
  // The build label changes with every commit.
  probe::mask_last_item();
}

}  // namespace

void copy_to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

void draw_main_window(ScreenContext& ctx) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->WorkPos;
  const ImVec2 size = viewport->WorkSize;
  const float drawer = drawer_height(ctx.state, size.y);
  probe::fact("scheme", ctx.state.dark_mode ? "dark" : "light");
  probe::fact("header", header_status(ctx.state, ctx.now).label);
  probe::fact("connection", connection_label(ctx.state.connection));
  probe::fact("paused", ctx.state.paused ? "1" : "0");
  probe::fact("settings", ctx.state.settings_open ? "1" : "0");
  probe::fact("update_dialog", ctx.state.update_dialog_open ? "1" : "0");
  probe::fact("update_status", !ctx.state.update_status           ? "none"
                               : ctx.state.update_status->available ? "available"
                                                                   : "current");
  probe::fact("drawer", ctx.state.log_drawer_open ? "open" : "closed");

  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);

  ImGui::SetNextWindowPos(origin);
  // The header's bottom border is drawn px(1) above its lower edge, so it stays inside the header
  // window.
  const float header = px(kHeaderHeight);
  ImGui::SetNextWindowSize(ImVec2(size.x, header));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour_vec(ctx.palette[PaletteRole::Surface]));
  if (ImGui::Begin("##header", nullptr, kPanelFlags)) {
    draw_hero(ctx);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x, origin.y + header - px(1.0F)),
                                        ImVec2(origin.x + size.x, origin.y + header - px(1.0F)),
                                        colour_u32(ctx.palette, PaletteRole::Border), px(1.0F));
  }
  ImGui::End();
  ImGui::PopStyleColor();

  // The central panel fills the height between header and drawer: a 700-high work area with an 88
  // header and a 220 drawer leaves 392. Clearing NoScrollbar from the shared flags lets it scroll
  // when a view is taller than that.
  ImGui::SetNextWindowPos(ImVec2(origin.x, origin.y + header));
  ImGui::SetNextWindowSize(ImVec2(size.x, size.y - header - drawer));
  // Its background is the clear colour the frame starts from: filling it again cost a whole-window
  // blend on every paint, the largest single cost under software GL.
  if (ImGui::Begin("##central", nullptr, (kPanelFlags & ~ImGuiWindowFlags_NoScrollbar) | ImGuiWindowFlags_NoBackground)) {
    draw_central(ctx);
  }
  ImGui::End();

  ImGui::SetNextWindowPos(ImVec2(origin.x, origin.y + size.y - drawer));
  ImGui::SetNextWindowSize(ImVec2(size.x, drawer));
  // Zero padding lets the drawer's content reach its edges. This var is popped right after End,
  // before the two outer ones.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour_vec(ctx.palette[PaletteRole::Surface]));
  if (ImGui::Begin("##drawer", nullptr, kPanelFlags)) draw_log_drawer(ctx);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();

  // Pops the rounding and border size pushed before the header, so the update and settings windows
  // get the normal style.
  ImGui::PopStyleVar(2);

  // Drawn after the panels so that they appear over them.
  if (ctx.state.update_dialog_open) draw_update_window(ctx);
  if (ctx.state.settings_open) draw_settings_modal(ctx);
}

}  // namespace zarn::app::ui
