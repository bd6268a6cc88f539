/*
 * Draws the settings window's readiness, controls and support cards and the session history. Each
 * card is a FramedBox whose content is read from AppState. A button either flips a confirmation
 * flag in the state at once or queues a HostAgentApp action through later, which runs after the
 * frame. Values that change with time or with each build are masked for the probe. The history
 * sizes its own scroll area from the height it measured in the previous frame.
 */
#include "app/ui/settings_cards.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/log_text.hpp"
#include "app/presentation.hpp"
#include "app/screen_texts.hpp"
#include "app/settings_texts.hpp"
#include "app/ui/layout_scope.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/ui_metrics.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"
#include "common/build_info.hpp"

namespace zarn::app::ui {
namespace {

// Draws a one-pixel rule across the region with a kCards gap above and below. The rule goes
// straight to the draw list, so it takes no layout space of its own.
void row_separator(const Palette& palette) {
  gap(space::kCards);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(at, ImVec2(region_right(), at.y), colour_u32(palette, PaletteRole::Border),
                                      px(1.0F));
  // A line of no height: the next row starts exactly the gap below it.
  ImGui::Dummy(ImVec2(0.0F, 0.0F));
  gap(space::kCards);
}

// "Confirm uninstall": white strong text on a filled button with corner radius 8.
bool filled_button(const Palette& palette, const char* label, const char* probe_name) {
  // Six pushes (four colours, the rounding and the font), each matched by a pop after Button.
  // Hovered and pressed both use Accent.
  ImGui::PushStyleColor(ImGuiCol_Button, colour_vec(palette[PaletteRole::Danger]));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour_vec(palette[PaletteRole::Accent]));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour_vec(palette[PaletteRole::Accent]));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(8.0F));
  ImGui::PushFont(font(type::kControl, Face::Bold));
  const bool clicked = ImGui::Button(label);
  ImGui::PopFont();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  probe::last_item(probe_name);
  return clicked;
}

// The history's rows in a scroll area of their own, as tall as the rows up to kMaxHistoryHeight:
// a long history scrolls there, and the cards above stay in reach.
constexpr float kMaxHistoryHeight = 300.0F;

// The first frame has no stored height, so the default px(kMaxHistoryHeight) applies; after that
// the child is as tall as the rows measured, up to that cap. For example, rows measured at 180
// give a 180-high child that does not scroll, and rows measured at 640 give px(300) with the rest
// scrolling.
void draw_history_rows(const Palette& palette, const std::vector<SessionRecord>& history, std::uint64_t now_unix) {
  // The rows' height as measured in the last frame (the toolkit's per-widget memory).
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The key is made inside the enclosing window's ID stack, before BeginChild, so the same key is
  // read here and written after EndChild.
  const ImGuiID height_key = ImGui::GetID("history_rows_height");
  const float measured = storage->GetFloat(height_key, px(kMaxHistoryHeight));
  const float height = std::min(measured, px(kMaxHistoryHeight));
  ImGui::BeginChild("##history_rows", ImVec2(region_avail(), height), false);
  FramedBox::Look row_look;
  row_look.fill = colour_u32(palette, PaletteRole::Surface);
  row_look.border = colour_u32(palette, PaletteRole::Border);
  row_look.margin = px(10.0F, 8.0F);
  row_look.rounding = px(8.0F);
  int index = 0;
  // Drawn from the last record to the first, so the vector's final record is on top. PushID by
  // index keeps each row's "history_copy" button distinct.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    ImGui::PushID(index++);
    {
      FramedBox row(row_look);
      const HistoryBadge badge = history_badge(*it);
      // The 8x14 Dummy reserves the badge dot's space, and its rect gives where to draw: a
      // radius-4 circle centred 4 across and 7 down.
      ImGui::Dummy(px(8.0F, 14.0F));
      const ImVec2 dot = ImGui::GetItemRectMin();
      ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + px(4.0F), dot.y + px(7.0F)), px(4.0F),
                                                  colour_u32(palette, badge.colour), 12);
      ImGui::SameLine(0.0F, px(space::kTight));
      text(badge.text, type::kSmall, palette[badge.colour], Face::Bold);
      ImGui::SameLine();
      text(truncate(it->id, 48), type::kMonospace, palette[PaletteRole::TextPrimary], Face::Mono);
      align_right(text_size("Copy", type::kSmall).x + px(16.0F));
      if (small_button("Copy", "history_copy", "Copy session ID")) copy_to_clipboard(it->id);
      text(history_detail(*it, now_unix), type::kLabel, palette[PaletteRole::TextSecondary]);
    }
    ImGui::PopID();
  }
  // GetCursorPosY is window-local and includes the scroll offset, so this is the full height of
  // the rows. The last row's trailing item spacing is taken off.
  const float rows_height = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::EndChild();
  // Stored after EndChild under the same key, for the next frame's call to read.
  storage->SetFloat(height_key, rows_height);
}

}  // namespace

void draw_readiness_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  const AppState& state = ctx.state;
  FramedBox card(settings_card_look(palette));
  text("Session readiness", type::kSmall, palette[PaletteRole::TextSecondary]);
  const ReadinessHeadline headline = readiness_headline(state);
  // The 12x20 Dummy holds the status dot (radius 5, centred in it). The headline title sits beside
  // it in the same colour.
  ImGui::Dummy(px(12.0F, 20.0F));
  const ImVec2 dot = ImGui::GetItemRectMin();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(dot.x + px(5.0F), dot.y + px(10.0F)), px(5.0F),
                                              colour_u32(palette, headline.colour), 16);
  ImGui::SameLine(0.0F, px(space::kTight));
  text(headline.title, type::kTitle, palette[headline.colour]);
  text_wrapped(headline.description, type::kSmall, palette[PaletteRole::TextSecondary]);
  ImGui::Dummy(px(0.0F, 2.0F));
  readiness_row(palette, "Runtime", state.runtime_active ? "Running" : "Stopped",
                palette[state.runtime_active ? PaletteRole::Success : PaletteRole::Danger]);
  readiness_row(palette, kServiceModeLabel, service_state_label(state.service_state),
                palette[service_state_colour(state.service_state)]);
  readiness_row(palette, "Last heartbeat", heartbeat_label(state.last_heartbeat_at, ctx.now),
                palette[state.last_heartbeat_at ? PaletteRole::Success : PaletteRole::TextMuted]);
  // The heartbeat label is computed from ctx.now, so it changes between frames and is masked. With
  // no heartbeat, the fixed text stays unmasked.
  if (state.last_heartbeat_at) probe::mask_last_item();
  readiness_row(palette, "Remote sessions", state.paused ? "Paused" : "Accepting",
                palette[state.paused ? PaletteRole::Warning : PaletteRole::Success]);
}

void draw_controls_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  AppState& state = ctx.state;
  HostAgentApp& app = ctx.app;
  // Affects only the help texts below: every state except NotInstalled counts as installed.
  const bool installed = state.service_state != ManagedServiceState::NotInstalled;
  FramedBox card(settings_card_look(palette));

  control_row(palette, "Do Not Disturb",
              installed ? "Temporarily reject incoming support sessions from the managed runtime."
                        : "Temporarily reject incoming support sessions.",
              [&] {
                // can_toggle_pause decides whether the switch is usable. AllowWhenDisabled keeps
                // the tooltip working while it is greyed. A click only queues toggle_pause.
                ImGui::BeginDisabled(!can_toggle_pause(state));
                if (toggle_switch("dnd_switch", state.paused, palette[PaletteRole::SwitchTrackOff],
                                  palette[PaletteRole::Warning], palette[PaletteRole::Border])) {
                  app.later(&HostAgentApp::toggle_pause);
                }
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                  ImGui::SetTooltip("%s", state.paused ? "Resume sessions" : "Pause sessions");
                }
                ImGui::EndDisabled();
              });
  row_separator(palette);
  control_row(palette, kServiceModeLabel,
              std::string("Unattended access is backed by a managed background runtime. Current status: ") +
                  std::string(service_state_label(state.service_state)) + ".",
              [&] {
                if (text_button("Refresh", "service_refresh", 13.0F)) app.later(&HostAgentApp::refresh_service_state);
              });
  row_separator(palette);
  control_row(palette, "Service actions", "Start, stop, or restart the unattended background runtime from this app.",
              [&] {
                // Each button has its own BeginDisabled/EndDisabled pair driven by its own check,
                // so Start, Stop and Restart are greyed independently.
                ImGui::BeginDisabled(!can_start_service(state));
                if (text_button("Start", "service_start", 13.0F)) app.later(&HostAgentApp::start_service);
                ImGui::EndDisabled();
                ImGui::SameLine(0.0F, 4.0F);
                ImGui::BeginDisabled(!can_stop_service(state));
                if (text_button("Stop", "service_stop", 13.0F)) app.later(&HostAgentApp::stop_service);
                ImGui::EndDisabled();
                ImGui::SameLine(0.0F, 4.0F);
                ImGui::BeginDisabled(!can_restart_service(state));
                if (text_button("Restart", "service_restart", 13.0F)) app.later(&HostAgentApp::restart_service);
                ImGui::EndDisabled();
              });
  row_separator(palette);
  control_row(palette, "Reconnect now",
              installed ? "Drop the service runtime websocket and establish a fresh connection."
                        : "Drop the control-plane websocket and establish a fresh connection.",
              [&] {
                // Reconnect is greyed while the runtime is not active.
                ImGui::BeginDisabled(!state.runtime_active);
                if (text_button("Reconnect", "settings_reconnect", 13.0F)) app.later(&HostAgentApp::request_reconnect);
                ImGui::EndDisabled();
              });
  row_separator(palette);
  control_row(palette, "Sign out of this device", "Remove enrollment and stop accepting remote sessions.", [&] {
    // Sign-out takes two steps. The first click sets confirm_sign_out in the state, and from the
    // next frame Confirm and Cancel show instead. Only Confirm queues unenroll; Cancel clears the
    // flag.
    if (!state.confirm_sign_out) {
      if (text_button("Sign out", "sign_out", 13.0F)) state.confirm_sign_out = true;
      return;
    }
    if (text_button("Confirm", "sign_out_confirm", 13.0F)) {
      app.later(&HostAgentApp::unenroll);
      return;
    }
    ImGui::SameLine(0.0F, 4.0F);
    if (text_button("Cancel", "sign_out_cancel", 13.0F)) state.confirm_sign_out = false;
  });
  row_separator(palette);
  control_row(palette, "Uninstall from this Linux device", "Request administrator approval and remove the Linux package.",
              [&] {
                // Uninstall uses the same two-step pattern with confirm_uninstall. Here the
                // confirming button is the filled Danger one, and Cancel brings back the single
                // Uninstall button.
                if (!state.confirm_uninstall) {
                  if (text_button("Uninstall", "uninstall", 13.0F)) state.confirm_uninstall = true;
                  return;
                }
                if (filled_button(palette, "Confirm uninstall", "uninstall_confirm")) {
                  app.later(&HostAgentApp::uninstall);
                  return;
                }
                if (text_button("Cancel", "uninstall_cancel", 13.0F)) state.confirm_uninstall = false;
              });
}

void draw_support_card(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  FramedBox card(settings_card_look(palette));
  card_title(palette, "Support bundle");
  text_wrapped("Copy a safe diagnostic summary for your IT team.", type::kSmall, palette[PaletteRole::TextSecondary]);
  // Version and build number change with each build, so both are masked; the connection line stays
  // visible to the probe.
  text(std::string("Version: ") + build::kBuildLabel, type::kSmall, palette[PaletteRole::TextPrimary]);
  probe::mask_last_item();
  text("Build: " + std::to_string(build::kBuildNumber), type::kSmall, palette[PaletteRole::TextPrimary]);
  probe::mask_last_item();
  text("Connection: " + std::string(connection_label(ctx.state.connection)), type::kSmall,
       palette[PaletteRole::TextPrimary]);
  if (text_button("Copy support details", "support_copy", 13.0F)) {
    // The summary is built from the state, the config path and now at the moment of the click, and
    // copied at once. The log entry is pushed directly rather than queued.
    copy_to_clipboard(support_text(ctx.state, ctx.config_path, ctx.now));
    ctx.app.push_log(LogLevel::Info, "Copied support details to clipboard");
  }
}

void draw_history(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  // A copy: a click below may change the history while it is drawn.
  const std::vector<SessionRecord> history = ctx.state.history;
  text("Session history · " + std::to_string(history.size()), type::kSmall, palette[PaletteRole::TextSecondary]);
  FramedBox::Look frame_look;
  frame_look.fill = colour_u32(palette, PaletteRole::Tile);
  frame_look.border = colour_u32(palette, PaletteRole::TileHover);
  frame_look.margin = px(6.0F, 6.0F);
  frame_look.rounding = px(10.0F);
  {
    FramedBox frame(frame_look);
    // An empty history gets a spacer and a centred note. The scrolling child is created only when
    // there are rows.
    if (history.empty()) {
      ImGui::Dummy(px(0.0F, space::kEmptyListDrop));
      text_centred("No sessions yet.", type::kSmall, palette[PaletteRole::TextMuted]);
    } else {
      draw_history_rows(palette, history, ctx.now_unix);
    }
  }
  // Names the frame that holds the rows or the empty note.
  probe::last_item("history_frame");
}

}  // namespace zarn::app::ui
