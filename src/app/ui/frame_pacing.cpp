/*
 * A single flag, set by request_animation_frame and read-and-cleared by take_animation_request;
 * unsynchronised, one thread.
 */
#include "app/ui/frame_pacing.hpp"

namespace zarn::app::ui {
namespace {
bool g_requested = false;
}  // namespace

void request_animation_frame() { g_requested = true; }

bool take_animation_request() {
  const bool requested = g_requested;
  g_requested = false;
  return requested;
}

}  // namespace zarn::app::ui
