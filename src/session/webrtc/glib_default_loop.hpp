#pragma once

#include <thread>

using GMainLoop = struct _GMainLoop;

namespace zarn::session::webrtc {

// Runs GLib's default main context on its own thread for as long as it lives. libnice completes
// some work there (the name lookup for a browser's mDNS ".local" candidates holds the ICE agent
// until it finishes); with nobody running the context, every such session's ICE agent, sockets and
// thread stayed behind and later called into a freed webrtcbin.
class GlibDefaultLoop {
 public:
  GlibDefaultLoop();
  ~GlibDefaultLoop();
  GlibDefaultLoop(const GlibDefaultLoop&) = delete;
  GlibDefaultLoop& operator=(const GlibDefaultLoop&) = delete;

 private:
  GMainLoop* loop_;
  std::jthread thread_;
};

}  // namespace zarn::session::webrtc
