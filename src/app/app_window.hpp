#pragma once

#include <string>

#include "app/app_state.hpp"
#include "common/build_info.hpp"

namespace zarn::app {

// The main window as the desktop mode opens it: inner sizes in pixels.
inline constexpr int kWindowWidth = 980;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 680;
inline constexpr int kWindowMinHeight = 560;
inline std::string window_title() { return std::string("Zarn Support Host Agent - ") + build::kBuildLabel; }

// The window commands the application gives its toolkit. Called on the UI thread only, from
// HostAgentApp::update.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // Text styles and colours for the current scheme.
  virtual void apply_style(const AppState& state) = 0;
  // Close for good (after which the application's on_exit runs).
  virtual void close() = 0;
  virtual void hide() = 0;
  // Show, un-minimise, focus and ask for the user's attention.
  virtual void show_and_focus() = 0;
};

}  // namespace zarn::app
