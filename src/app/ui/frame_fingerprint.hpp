#pragma once

#include <cstdint>

#include <imgui.h>

namespace zarn::app::ui {

// A fingerprint of what a frame would paint: the vertices, indices and commands of every draw
// list, with the display size, framebuffer scale and `background` (the clear colour). Two frames
// with the same fingerprint paint the same pixels, so the second need not be rendered or swapped.
std::uint64_t frame_fingerprint(const ImDrawData& draw_data, ImU32 background);

}  // namespace zarn::app::ui
