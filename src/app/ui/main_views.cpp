/*
 * Draws the card in the main area for each state: a session in progress, ready, ready under
 * managed enrollment, and enrollment. Each view holds a CenteredCard for its life. It reserves a
 * badge with centred_area and paints circles and glyphs over that area on the window's draw list.
 * Texts, metric tiles and, in three views, the shared action row follow. Buttons that change the
 * app defer the work through ctx.app.later. The enrollment view captures trimmed copies of its
 * inputs in that deferred call.
 */
#include <cmath>
#include <string>

#include "agent/enrollment/launch_enrollment.hpp"
#include "app/presentation.hpp"
#include "app/screen_texts.hpp"
#include "app/ui/layout_scope.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"

#include <imgui_stdlib.h>

namespace zarn::app::ui {
namespace {

// All-whitespace text gives an empty string; otherwise the span between the first and last
// non-whitespace characters, e.g. "  ab \n" gives "ab".
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// Reserves a w × h pixel area centred in the available width; returns its top-left corner.
ImVec2 centred_area(float w, float h) {
  const float avail = region_avail();
  // Moves the cursor right by half the spare width: with 300 available and w 64, by 118.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2.0F);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The Dummy makes the area an item, so what follows starts below it.
  ImGui::Dummy(ImVec2(w, h));
  return min;
}

void centred_glyph(ImDrawList* draw, ImVec2 centre, const std::string& glyph, float size, ImU32 colour) {
  const ImVec2 extent = text_size(glyph, size);
  ImFont* f = font(size);
  // Centred on the measured extent of the glyph at this size, not on the font's nominal height.
  draw->AddText(f, f->FontSize, ImVec2(centre.x - extent.x / 2.0F, centre.y - extent.y / 2.0F), colour, glyph.c_str());
}

}  // namespace

void draw_action_row(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const bool paused = ctx.state.paused;
  // The label and colour follow paused: "Resume" in the success colour while paused, else "Do Not
  // Disturb" in the warning colour.
  if (pill_button(palette, paused ? "Resume" : "Do Not Disturb",
                  palette[paused ? PaletteRole::Success : PaletteRole::Warning], "pause_pill")) {
    ctx.app.later(&HostAgentApp::toggle_pause);
  }
  ImGui::SameLine(0.0F, px(space::kPills));
  if (pill_button(palette, "Reconnect", palette[PaletteRole::TextSecondary], "reconnect_pill")) {
    ctx.app.later(&HostAgentApp::request_reconnect);
  }
}

void draw_session_view(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const AppState& state = ctx.state;
  CenteredCard card(palette, 520.0F);
  const ImVec2 badge = centred_area(px(64.0F), px(64.0F));
  probe::mask_last_item();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(badge.x + px(32.0F), badge.y + px(32.0F));
  // The outer ring's radius is 26 + 4 × pulse points, e.g. 28 at pulse 0.5, drawn over the steady
  // 22-point disc.
  draw->AddCircle(centre, px(26.0F + 4.0F * ctx.pulse), colour_u32(palette, PaletteRole::Brand, 0.35F), 48, px(2.0F));
  draw->AddCircleFilled(centre, px(22.0F), colour_u32(palette, PaletteRole::Brand), 48);
  centred_glyph(draw, centre, "●", type::kName, IM_COL32_WHITE);

  text_centred("REMOTE SESSION IN PROGRESS", type::kLabel, palette[PaletteRole::Brand], Face::Bold);
  text_centred("A technician is connected", type::kSubtitle, palette[PaletteRole::TextPrimary]);
  ImGui::Dummy(px(0.0F, space::kTight));

  // Two tiles share the width left after one gap: with 400 available and a 12 gap, each tile is
  // 194 wide.
  const float tile = (region_avail() - px(space::kTiles)) / 2.0F;
  metric_tile_colored(palette, "Duration", elapsed_text(state.session_started_at, ctx.now),
                      palette[PaletteRole::TextPrimary], tile, true);
  ImGui::SameLine(0.0F, px(space::kTiles));
  metric_tile_colored(palette, "Latency", latency_text(state), palette[PaletteRole::TextPrimary], tile, true);

  // Requires active_session_id to be set whenever this view is drawn.
  const std::string& id = *state.active_session_id;
  // The row's texts sit on the line of the taller "Copy" button.
  ImGui::AlignTextToFramePadding();
  text("Session", type::kNote, palette[PaletteRole::TextSecondary]);
  ImGui::SameLine();
  // The id is shown cut to 44 through truncate, while Copy puts the whole id on the clipboard.
  text(truncate(id, 44), type::kLabel, palette[PaletteRole::TextPrimary], Face::Mono);
  probe::mask_last_item();
  ImGui::SameLine();
  if (small_button("Copy", "session_copy")) copy_to_clipboard(id);
  ImGui::Dummy(px(0.0F, space::kTight));
  draw_action_row(ctx);
}

void draw_ready_view(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const AppState& state = ctx.state;
  // Requires state.config to be set whenever this view is drawn.
  const agent::AgentConfig& config = *state.config;
  const HeaderStatus status = header_status(state, ctx.now);
  CenteredCard card(palette, 460.0F);

  const ImVec2 badge = centred_area(px(56.0F), px(56.0F));
  probe::last_item("ready_badge");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(badge.x + px(28.0F), badge.y + px(28.0F));
  draw->AddCircleFilled(centre, px(28.0F), colour_u32(palette[status.colour], 0.18F), 48);
  draw->AddCircleFilled(centre, px(20.0F), colour_u32(palette[status.colour]), 48);
  const std::string name = ready_device_name(config);
  centred_glyph(draw, centre, avatar_initial(name), type::kName, IM_COL32_WHITE);

  text_centred(name, type::kName, palette[PaletteRole::TextPrimary], Face::Bold);
  probe::last_item("ready_name");
  text_centred(ready_identity_line(config), type::kSmall, palette[PaletteRole::TextSecondary]);
  probe::last_item("ready_identity");
  ImGui::Dummy(px(0.0F, space::kTight));

  // Three tiles with two gaps between them: with 400 available and a 12 gap, each is about 125.3
  // wide.
  const float tile = (region_avail() - 2.0F * px(space::kTiles)) / 3.0F;
  metric_tile_colored(palette, "Status", connection_label(state.connection), palette[connection_colour(state.connection)],
                      tile);
  ImGui::SameLine(0.0F, px(space::kTiles));
  metric_tile_colored(palette, "Uptime", uptime_text(state, ctx.now), palette[PaletteRole::TextPrimary], tile, true);
  ImGui::SameLine(0.0F, px(space::kTiles));
  metric_tile_colored(palette, "Sessions", std::to_string(state.sessions_today), palette[PaletteRole::TextPrimary],
                      tile);
  ImGui::Dummy(px(0.0F, space::kTight));
  draw_action_row(ctx);
}

void draw_managed_ready_view(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  CenteredCard card(palette, 460.0F);
  const ImVec2 badge = centred_area(px(56.0F), px(56.0F));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 c(badge.x + px(28.0F), badge.y + px(28.0F));
  draw->AddCircleFilled(c, px(26.0F), colour_u32(palette, PaletteRole::Success), 48);
  // Three points traced as an open polyline form a check mark on the success disc.
  const ImVec2 tick[] = {ImVec2(c.x - px(10.0F), c.y + px(1.0F)), ImVec2(c.x - px(3.0F), c.y + px(8.0F)),
                         ImVec2(c.x + px(11.0F), c.y - px(7.0F))};
  draw->AddPolyline(tick, 3, IM_COL32_WHITE, 0, px(3.5F));
  text_centred("This device is enrolled", type::kSubtitle, palette[PaletteRole::TextPrimary], Face::Bold);
  text_centred(std::string("Enrollment is securely managed by the ") + kServiceModeLabel + ".", type::kReading,
               palette[PaletteRole::TextSecondary]);
  ImGui::Dummy(px(0.0F, space::kTight));
  draw_action_row(ctx);
}

void draw_enrollment_view(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  AppState& state = ctx.state;
  CenteredCard card(palette, 440.0F);
  const ImVec2 badge = centred_area(px(56.0F), px(56.0F));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(badge.x + px(28.0F), badge.y + px(28.0F));
  draw->AddCircleFilled(centre, px(26.0F), colour_u32(palette, PaletteRole::Brand, 0.14F), 48);
  centred_glyph(draw, centre, kGlyphLink, type::kHeading, colour_u32(palette, PaletteRole::Brand));

  text_centred("Connect this device", type::kName, palette[PaletteRole::TextPrimary], Face::Bold);
  text_centred("Paste the enrollment token from your IT team.", type::kReading, palette[PaletteRole::TextSecondary]);
  ImGui::Dummy(px(0.0F, space::kSection));

  // A function-local static, computed on the first draw and then reused as the field's hint.
  static const std::string default_url = agent::default_server_url();
  text("Server URL", type::kLabel, palette[PaletteRole::TextPrimary], Face::Bold);
  probe::last_item("enroll_server_url_label");
  gap(space::kLabelToField);
  want_glyphs(state.server_url_input);
  ImGui::SetNextItemWidth(region_avail());
  ImGui::InputTextWithHint("##server_url", default_url.c_str(), &state.server_url_input);
  probe::last_item("enroll_server_url");
  gap(space::kFieldToLabel);
  text("Enrollment token", type::kLabel, palette[PaletteRole::TextPrimary], Face::Bold);
  probe::last_item("enroll_token_label");
  gap(space::kLabelToField);
  ImGui::SetNextItemWidth(region_avail());
  // ImGuiInputTextFlags_Password masks the token on screen; the full text is kept in token_input.
  ImGui::InputTextWithHint("##token", "paste token here", &state.token_input, ImGuiInputTextFlags_Password);
  probe::last_item("enroll_token");
  ImGui::Dummy(px(0.0F, space::kSection));

  // While enrolling, the button is disabled and its label reads "Enrolling…", so the same
  // enrollment cannot be started twice from this card.
  ImGui::BeginDisabled(state.enrolling);
  if (text_button(state.enrolling ? "Enrolling…" : "Enroll device", "enroll_button", 14.0F)) {
    // The lambda holds trimmed copies taken at click time, so edits to the fields before it runs
    // do not change what is enrolled.
    ctx.app.later([url = trim(state.server_url_input), token = trim(state.token_input)](HostAgentApp& app) {
      app.begin_enrollment_with(url, token);
    });
  }
  ImGui::EndDisabled();
}

}  // namespace zarn::app::ui
