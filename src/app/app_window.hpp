#pragma once

#include "app/app_state.hpp"

namespace zarn::app {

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
