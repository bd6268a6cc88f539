#pragma once

#include <chrono>

// Widgets that move between frames (a switch sliding, a spinner) ask for the next frame soon;
// the window waits at most kAnimationFrame after such a frame, and keeps its slow cadence
// otherwise. UI thread.
namespace zarn::app::ui {

inline constexpr std::chrono::milliseconds kAnimationFrame{16};

void request_animation_frame();
// True when a widget asked since the last call.
bool take_animation_request();

}  // namespace zarn::app::ui
