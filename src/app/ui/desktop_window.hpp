#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "agent/events/app_event_channel.hpp"
#include "app/app_window.hpp"
#include "common/result.hpp"
#include "common/thread_checker.hpp"

struct GLFWwindow;

namespace zarn::app::ui {

// The main window: GLFW with an OpenGL 3 context and ImGui on top. Owns GLFW, the GL context and
// the ImGui context for its life; all methods run on the thread that opened it (the process's
// main thread), except `waker` and `stop`, which any thread may call.
class DesktopWindow final : public AppWindow {
 public:
  // Initialises GLFW, opens the window with the embedded icon and sets up ImGui and its fonts.
  static Result<std::unique_ptr<DesktopWindow>> open();
  ~DesktopWindow() override;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Wakes wait_for_events from any thread; a no-op once the window is gone.
  agent::AppEventChannel::Waker waker() const;
  // Ends the frame loop: `ended` turns true and the loop is woken. Any thread.
  void stop();
  bool ended() const { return ended_.load() || closed_; }

  // Waits for input, a wake-up or `deadline`, whichever comes first. True when input arrived.
  bool wait_for_events(std::chrono::steady_clock::time_point deadline);
  // The user asked to close the window since the last call (the close itself is cancelled).
  bool take_close_request();
  bool visible() const;

  // One frame: ImGui's NewFrame, and Render plus buffer swap. Before the frame the fonts and the
  // style follow a new content scale, and the font atlas takes the characters the last frame
  // asked for. A frame that would paint what is already on screen is neither rendered nor
  // swapped: end_frame returns whether it painted.
  void begin_frame();
  bool end_frame();

  void apply_style(const AppState& state) override;
  void close() override;
  void hide() override;
  void show_and_focus() override;

 private:
  struct WakeTarget;
  DesktopWindow(GLFWwindow* window, std::shared_ptr<WakeTarget> wake);

  void follow_content_scale();

  GLFWwindow* window_;
  std::shared_ptr<WakeTarget> wake_;
  Palette palette_;
  float scale_ = 1.0F;
  float pending_scale_ = 1.0F;
  // The last frame animates or wants glyphs the atlas lacked: the next one comes soon.
  bool frame_soon_ = false;
  std::atomic<bool> ended_{false};
  bool closed_ = false;
  bool close_requested_ = false;
  bool input_seen_ = false;
  // What is on screen, so an identical frame can be skipped; exposure and new glyphs force one.
  std::uint64_t painted_fingerprint_ = 0;
  int painted_width_ = 0;
  int painted_height_ = 0;
  bool repaint_needed_ = true;
  ThreadChecker ui_thread_;  // bound by the constructor
};

}  // namespace zarn::app::ui
