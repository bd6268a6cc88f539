#include "session/webrtc/glib_default_loop.hpp"

#include <glib.h>

namespace zarn::session::webrtc {

GlibDefaultLoop::GlibDefaultLoop()
    : loop_(g_main_loop_new(nullptr, FALSE)), thread_([loop = loop_] { g_main_loop_run(loop); }) {}

GlibDefaultLoop::~GlibDefaultLoop() {
  // Quit from a source the loop itself runs: a g_main_loop_quit that came before g_main_loop_run
  // would be lost.
  g_idle_add(
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
}

}  // namespace zarn::session::webrtc
