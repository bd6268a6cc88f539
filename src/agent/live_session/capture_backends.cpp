/*
 * Prepares the host's Xorg login session, asks it to wake, lists the displays and opens an X11
 * capture backend for each one, logging each step through the reporter. A display that fails to
 * open is skipped. The result pairs each opened backend with its display index and keeps the
 * matching DisplayInfo in the same order.
 */
#include "agent/live_session/capture_backends.hpp"

#include <fmt/format.h>

#include "capture/x11_capture_backend.hpp"
#include "desktop_session/graphical_session.hpp"

namespace zarn::agent {

Result<CaptureBackends> initialize_capture_backends(const AgentReporter& reporter) {
  auto session = desktop_session::prepare_graphical_session();
  if (!session) return std::move(session).error().context("Linux graphical login session is unavailable");
  log(reporter, fmt::format("Linux capture attached to Xorg display {} using {}{}", session->display, session->xauthority,
                            session->session_id ? fmt::format(" (login session {})", *session->session_id) : ""));
  // A failed wake is only logged, and capture is still attempted on a display that may be asleep.
  if (auto woken = desktop_session::wake_graphical_session(*session); woken) {
    log(reporter, fmt::format("Linux Xorg display {} wake requested before capture", session->display));
  } else {
    log(reporter, fmt::format("Linux Xorg display {} could not be woken before capture: {}", session->display,
                              woken.error().render()));
  }
  auto displays = capture::X11CaptureBackend::enumerate_displays();
  if (!displays) return std::move(displays).error();
  log(reporter, fmt::format("Detected {} display(s)", displays->size()));
  for (const auto& d : *displays) {
    log(reporter, fmt::format("  [{}] {}x{} @ ({},{}){}", d.index, d.width, d.height, d.x, d.y, d.primary ? " primary" : ""));
  }
  CaptureBackends result;
  for (const auto& d : *displays) {
    auto backend = capture::X11CaptureBackend::open(d.index);
    if (!backend) {
      log(reporter, fmt::format("Display {} unavailable ({}); skipping", d.index, backend.error().message()));
      continue;
    }
    log(reporter, fmt::format("Linux capture ready for display {} at {}x{}", d.index, d.width, d.height));
    result.backends.emplace_back(d.index, std::move(*backend));
    result.displays.push_back(d);
  }
  // This fails only when every display was skipped, for example two displays listed and both opens
  // failing. One opened display is enough.
  if (result.backends.empty()) {
    return fail("No Linux displays are available for capture. Ensure the display manager and desktop sessions use Xorg.");
  }
  return result;
}

}  // namespace zarn::agent
