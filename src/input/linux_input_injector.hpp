#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_backend.hpp"
#include "desktop_session/graphical_session.hpp"
#include "input/input_injector.hpp"
#include "input/pointer_mapping.hpp"
#include "input/xdo_handle.hpp"

namespace zarn::input {

// Shared with the data-channel handler, which changes it when the technician picks a display:
// a display index, or kAllDisplaysActive.
using ActiveDisplayValue = std::shared_ptr<std::atomic<std::uint64_t>>;

// Injects into the Xorg session through libxdo. When an X call fails it re-resolves the
// graphical session, reconnects to the (possibly new) display and retries the call once.
// Used by the input loop only, one call at a time; owns its libxdo handle.
class LinuxInputInjector final : public InputInjector {
 public:
  // Never fails: without a display the handle stays absent and the first event retries.
  // `sources` is where a lost session is looked for.
  static std::unique_ptr<LinuxInputInjector> create(std::vector<capture::DisplayInfo> displays,
                                                    ActiveDisplayValue active_display,
                                                    desktop_session::DiscoverySources sources = {});

  std::string name() const override;
  Status inject_pointer(std::int32_t x, std::int32_t y) override;
  Status inject_mouse_button(MouseButton button, bool down) override;
  Status inject_scroll(std::int32_t delta) override;
  Status inject_keyboard(std::uint16_t key_code, bool down) override;

  const VirtualBounds& bounds() const { return bounds_; }

 private:
  LinuxInputInjector(std::vector<capture::DisplayInfo> displays, ActiveDisplayValue active_display,
                     desktop_session::DiscoverySources sources);
  using XdoCall = std::function<int(xdo_t*)>;
  // One libxdo call with the session recovery around it.
  Status run(const std::string& context, const XdoCall& call);
  Status attempt(const std::string& context, const XdoCall& call);

  std::vector<capture::DisplayInfo> displays_;
  ActiveDisplayValue active_display_;
  const desktop_session::DiscoverySources sources_;
  std::optional<XdoHandle> xdo_;
  VirtualBounds bounds_;
  bool in_call_ = false;  // detects re-entrant use; the injector is single-threaded by contract
};

}  // namespace zarn::input
