#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

// Test hook. With ZARN_UI_PROBE_FILE set, every frame writes to that file (replacing it
// atomically) what the window shows: facts ("view ready"), the rectangles of named widgets and
// the rectangles whose content moves with time (for screenshot comparison), all in pixels of
// the window's client area. Without the variable every call is a no-op. UI thread only.
namespace zarn::app::ui::probe {

void begin_frame();
void fact(std::string_view key, std::string_view value);
void rect(std::string_view name, ImVec2 min, ImVec2 max);
// The rectangle of the last item drawn.
void last_item(std::string_view name);
// Masks are cut to what their window shows.
void mask(ImVec2 min, ImVec2 max);
void mask_last_item();
// A window drawn over the panels: the masks wholly under it, recorded before it, hide nothing.
void cover(ImVec2 min, ImVec2 max);
// `painted`: the frame reached the screen; one identical to the last painted one is skipped. The
// file counts every frame ("frame N") and the painted ones ("painted N").
void end_frame(bool painted);

}  // namespace zarn::app::ui::probe
