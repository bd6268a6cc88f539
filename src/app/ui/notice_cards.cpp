/*
 * Draws the two notices that can sit above the main view: the error banner for state.last_error
 * and the card for a pending access request. Each is drawn inside a FramedBox with its own fill,
 * border, margin and rounding.
 */
#include <string>

#include "app/screen_texts.hpp"
#include "app/ui/framed_box.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/ui_colour.hpp"
#include "app/ui/widget_probe.hpp"
#include "app/ui/widgets.hpp"

namespace zarn::app::ui {

// Needs last_error set, and draw_central checks that before calling. Dismiss clears the error in
// the state directly, so the banner is gone from the next frame.
void draw_error_banner(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::ErrorBannerFill);
  look.border = colour_u32(palette, PaletteRole::Danger, 0.35F);
  look.margin = px(12.0F, 12.0F);
  look.rounding = px(12.0F);
  FramedBox banner(look);
  text("⚠", type::kSymbol, palette[PaletteRole::Danger]);
  ImGui::SameLine();
  ImGui::BeginGroup();
  text("Something went wrong", type::kBody, palette[PaletteRole::TextPrimary], Face::Bold);
  text_wrapped(*ctx.state.last_error, type::kReading, palette[PaletteRole::TextPrimary]);
  probe::last_item("error_text");
  if (text_button("Dismiss", "error_dismiss", 13.0F)) ctx.state.last_error.reset();
  ImGui::EndGroup();
}

void draw_pending_access_request(ScreenContext& ctx) {
  const Palette& palette = ctx.palette;
  // Taken by value, so the card draws from its own copy for the rest of this frame.
  const PendingAccessRequest request = *ctx.state.pending_access_request;
  const std::string& action = request.preflight.action;
  FramedBox::Look look;
  look.fill = colour_u32(palette, PaletteRole::AccessCardFill);
  look.border = colour_u32(palette, PaletteRole::Brand, 0.35F);
  look.margin = px(14.0F, 14.0F);
  look.rounding = px(12.0F);
  FramedBox card(look);
  text("Add Access Request", type::kBody, palette[PaletteRole::TextPrimary], Face::Bold);
  text_wrapped(request.preflight.requested_tenant_name + " wants unattended access to this machine.", type::kLead,
               palette[PaletteRole::TextPrimary]);
  text_wrapped(access_request_description(action), type::kReading, palette[PaletteRole::TextSecondary]);
  text("Existing connections on this machine: " + std::to_string(request.preflight.existing_registration_count),
       type::kLabel, palette[PaletteRole::TextSecondary]);
  // Approve and Dismiss only queue the application's action through later. Returning after Approve
  // leaves the Dismiss button out of the frame in which the click happened.
  if (text_button(access_request_primary_label(action), "access_approve")) {
    ctx.app.later(&HostAgentApp::approve_access_request);
    return;
  }
  ImGui::SameLine();
  if (text_button("Dismiss", "access_dismiss")) ctx.app.later(&HostAgentApp::dismiss_access_request);
}

}  // namespace zarn::app::ui
