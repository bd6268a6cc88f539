#include "input/linux_input_injector.hpp"

#include <cassert>

#include "desktop_session/graphical_session.hpp"
#include "common/env.hpp"
#include "common/log.hpp"
#include "input/key_table.hpp"

extern "C" {
#include <xdo.h>
}
// Xlib defines Status as a macro; ours is the type.
#undef Status

namespace zarn::input {

namespace {

constexpr const char* kNoHandle =
    "Linux input injection is unavailable because libxdo could not connect to the X11 display";

int x_button(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft:
      return 1;
    case MouseButton::kMiddle:
      return 2;
    case MouseButton::kRight:
      return 3;
  }
  return 1;
}

}  // namespace

std::unique_ptr<LinuxInputInjector> LinuxInputInjector::create(std::vector<capture::DisplayInfo> displays,
                                                               ActiveDisplayValue active_display,
                                                               desktop_session::DiscoverySources sources) {
  auto logger = log::get(log::kInput);
  if (env_var("WAYLAND_DISPLAY")) {
    logger->warn(
        "Linux input injection uses X11/libxdo; Wayland sessions may deny desktop control. Use an Xorg session for "
        "full unattended control.");
  }
  std::unique_ptr<LinuxInputInjector> injector(
      new LinuxInputInjector(std::move(displays), std::move(active_display), std::move(sources)));
  auto handle = XdoHandle::open();
  if (handle) {
    injector->xdo_ = std::move(*handle);
  } else {
    logger->warn("Failed to initialize Linux X11 input injector via libxdo: {}", handle.error().render());
  }
  const auto& b = injector->bounds_;
  logger->info("Linux input injector initialized: virt {}x{} @ ({},{}) across {} display(s)", b.width, b.height, b.x,
               b.y, injector->displays_.size());
  return injector;
}

LinuxInputInjector::LinuxInputInjector(std::vector<capture::DisplayInfo> displays, ActiveDisplayValue active_display,
                                       desktop_session::DiscoverySources sources)
    : displays_(std::move(displays)),
      active_display_(std::move(active_display)),
      sources_(std::move(sources)),
      bounds_(virtual_bounds(displays_)) {}

std::string LinuxInputInjector::name() const { return "Linux X11 libxdo"; }

Status LinuxInputInjector::attempt(const std::string& context, const XdoCall& call) {
  if (!xdo_) return fail(kNoHandle);
  int rc = call(xdo_->get());
  if (rc != 0) return Error(context, Error("libxdo call returned " + std::to_string(rc)));
  if (xdo_->broken()) return Error(context, Error("the connection to the X server was lost"));
  return {};
}

Status LinuxInputInjector::run(const std::string& context, const XdoCall& call) {
  assert(!in_call_ && "LinuxInputInjector used from two places at once");
  in_call_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_call_};

  auto first = attempt(context, call);
  if (first) return first;
  auto session = desktop_session::refresh_graphical_session(sources_);
  if (!session) {
    return Error("Linux input failed (" + first.error().render() + ") and no replacement Xorg session could be attached",
                 std::move(session).error());
  }
  auto handle = XdoHandle::open();
  if (!handle) {
    return std::move(handle).error().context("Failed to reconnect Linux input to Xorg display " + session->display);
  }
  log::get(log::kInput)->info("Linux input switched to Xorg display {} using {}", session->display, session->xauthority);
  xdo_ = std::move(*handle);  // frees the old handle
  return attempt(context, call);
}

Status LinuxInputInjector::inject_pointer(std::int32_t x, std::int32_t y) {
  const std::uint64_t active = active_display_ ? active_display_->load(std::memory_order_relaxed) : kAllDisplaysActive;
  const RootPoint point = map_to_root(displays_, bounds_, active, x, y);
  return run("Failed to move Linux pointer",
             [point](xdo_t* xdo) { return xdo_move_mouse(xdo, point.x, point.y, 0); });
}

Status LinuxInputInjector::inject_mouse_button(MouseButton button, bool down) {
  const int number = x_button(button);
  if (down) {
    return run("Failed to press Linux mouse button",
               [number](xdo_t* xdo) { return xdo_mouse_down(xdo, CURRENTWINDOW, number); });
  }
  return run("Failed to release Linux mouse button",
             [number](xdo_t* xdo) { return xdo_mouse_up(xdo, CURRENTWINDOW, number); });
}

Status LinuxInputInjector::inject_scroll(std::int32_t delta) {
  const int button = wheel_button(delta);
  for (int i = 0, clicks = wheel_clicks(delta); i < clicks; ++i) {
    auto clicked = run("Failed to inject Linux scroll event",
                       [button](xdo_t* xdo) { return xdo_click_window(xdo, CURRENTWINDOW, button); });
    if (!clicked) return clicked;
  }
  return {};
}

Status LinuxInputInjector::inject_keyboard(std::uint16_t key_code, bool down) {
  auto keysym = keysym_for_key_code(key_code);
  if (!keysym) {
    log::get(log::kInput)->warn("Unsupported DOM keyCode for Linux injection: {}", key_code);
    return {};
  }
  std::string name(*keysym);
  if (down) {
    return run("Failed to press Linux key " + name, [&name](xdo_t* xdo) {
      return xdo_send_keysequence_window_down(xdo, CURRENTWINDOW, name.c_str(), 0);
    });
  }
  return run("Failed to release Linux key " + name, [&name](xdo_t* xdo) {
    return xdo_send_keysequence_window_up(xdo, CURRENTWINDOW, name.c_str(), 0);
  });
}

}  // namespace zarn::input
