#include "app/ui/desktop_window.hpp"

#include <algorithm>
#include <string>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/ui/frame_fingerprint.hpp"
#include "app/ui/frame_pacing.hpp"
#include "app/ui/ui_fonts.hpp"
#include "app/ui/ui_metrics.hpp"
#include "app/ui/ui_style.hpp"
#include "common/mutex.hpp"
#include "icon/window_icon.hpp"

namespace zarn::app::ui {

// glfwPostEmptyEvent is thread-safe but must not run after glfwTerminate: the window marks the
// target closed before it terminates GLFW.
struct DesktopWindow::WakeTarget {
  Mutex mutex;
  bool open ZARN_GUARDED_BY(mutex) = true;
  void wake() {
    MutexLock lock(mutex);
    if (open) glfwPostEmptyEvent();
  }
};

namespace {

DesktopWindow* owner_of(GLFWwindow* window) { return static_cast<DesktopWindow*>(glfwGetWindowUserPointer(window)); }

std::string glfw_error_text() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description != nullptr ? description : "unknown error";
}

}  // namespace

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::open() {
  if (glfwInit() != GLFW_TRUE) return fail("Failed to initialise GLFW: " + glfw_error_text());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // The sizes are in points: on a scaled display (Xft.dpi) GLFW opens the window that much larger.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, window_title().c_str(), nullptr, nullptr);
  if (window == nullptr) {
    std::string why = glfw_error_text();
    glfwTerminate();
    return fail("Failed to create the window: " + why);
  }
  float scale = 1.0F;
  glfwGetWindowContentScale(window, &scale, nullptr);
  if (!(scale > 0.0F)) scale = 1.0F;
  glfwSetWindowSizeLimits(window, static_cast<int>(kWindowMinWidth * scale), static_cast<int>(kWindowMinHeight * scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  icon::WindowIcon picture = icon::host_agent_window_icon();
  if (!picture.empty()) {
    GLFWimage image{static_cast<int>(picture.width), static_cast<int>(picture.height), picture.rgba.data()};
    glfwSetWindowIcon(window, 1, &image);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);

  auto created = std::unique_ptr<DesktopWindow>(new DesktopWindow(window, std::make_shared<WakeTarget>()));
  glfwSetWindowUserPointer(window, created.get());
  created->scale_ = created->pending_scale_ = scale;
  set_content_scale(scale);
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float) {
    if (x > 0.0F) owner_of(w)->pending_scale_ = x;
  });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) {
    glfwSetWindowShouldClose(w, GLFW_FALSE);
    owner_of(w)->close_requested_ = true;
  });
  // Installed before ImGui's backend, which chains to them: any input asks for a settle frame.
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { owner_of(w)->input_seen_ = true; });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { owner_of(w)->input_seen_ = true; });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { owner_of(w)->input_seen_ = true; });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { owner_of(w)->input_seen_ = true; });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { owner_of(w)->input_seen_ = true; });
  // Uncovered or remapped: the server may have dropped what was on screen.
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
    owner_of(w)->repaint_needed_ = true;
    owner_of(w)->input_seen_ = true;
  });

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  if (Status fonts = load_fonts(scale); !fonts) return fonts.error().context("Failed to load the window fonts");
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  return created;
}

DesktopWindow::DesktopWindow(GLFWwindow* window, std::shared_ptr<WakeTarget> wake)
    : window_(window), wake_(std::move(wake)) {
  ZARN_DCHECK_CALLED_ON_THREAD(ui_thread_);
}

DesktopWindow::~DesktopWindow() {
  ZARN_DCHECK_CALLED_ON_THREAD(ui_thread_);
  if (ImGui::GetCurrentContext() != nullptr) {
    if (ImGui::GetIO().BackendRendererUserData != nullptr) ImGui_ImplOpenGL3_Shutdown();
    if (ImGui::GetIO().BackendPlatformUserData != nullptr) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  {
    MutexLock lock(wake_->mutex);
    wake_->open = false;
  }
  glfwDestroyWindow(window_);
  glfwTerminate();
}

agent::AppEventChannel::Waker DesktopWindow::waker() const {
  return [target = wake_] { target->wake(); };
}

void DesktopWindow::stop() {
  ended_.store(true);
  wake_->wake();
}

bool DesktopWindow::wait_for_events(std::chrono::steady_clock::time_point deadline) {
  ZARN_DCHECK_CALLED_ON_THREAD(ui_thread_);
  input_seen_ = false;
  if (frame_soon_) deadline = std::min(deadline, std::chrono::steady_clock::now() + kAnimationFrame);
  const auto remaining = deadline - std::chrono::steady_clock::now();
  if (remaining > std::chrono::steady_clock::duration::zero()) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(remaining).count());
  } else {
    glfwPollEvents();
  }
  return input_seen_;
}

bool DesktopWindow::take_close_request() {
  const bool requested = close_requested_;
  close_requested_ = false;
  return requested;
}

bool DesktopWindow::visible() const { return glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE; }

void DesktopWindow::follow_content_scale() {
  const bool rescale = pending_scale_ != scale_;
  if (rescale) {
    int width = 0, height = 0;
    glfwGetWindowSize(window_, &width, &height);
    const float ratio = pending_scale_ / scale_;
    scale_ = pending_scale_;
    set_content_scale(scale_);
    glfwSetWindowSizeLimits(window_, static_cast<int>(kWindowMinWidth * scale_),
                            static_cast<int>(kWindowMinHeight * scale_), GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwSetWindowSize(window_, static_cast<int>(static_cast<float>(width) * ratio),
                      static_cast<int>(static_cast<float>(height) * ratio));
    apply_palette_style(palette_, scale_);
  }
  if (!rescale && !fonts_need_rebuild()) return;
  // Before the first frame the renderer has no texture yet and uploads the atlas itself.
  const bool uploaded = ImGui::GetIO().Fonts->TexID != nullptr;
  // The same embedded fonts built when the window opened; installed fallbacks are checked first.
  if (!load_fonts(scale_) || !uploaded) return;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  // The glyphs moved in a new texture: the same vertices no longer paint the same picture.
  repaint_needed_ = true;
}

void DesktopWindow::begin_frame() {
  ZARN_DCHECK_CALLED_ON_THREAD(ui_thread_);
  follow_content_scale();
  ImGui_ImplOpenGL3_NewFrame();
  // The renderer holds the atlas as a texture now: the CPU copies (alpha and RGBA, megabytes at
  // scale 2 or with a fallback script) only serve the next build, which makes new ones.
  if (ImFontAtlas* atlas = ImGui::GetIO().Fonts; atlas->TexID != nullptr && atlas->TexPixelsAlpha8 != nullptr) {
    atlas->ClearTexData();
  }
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
}

bool DesktopWindow::end_frame() {
  ZARN_DCHECK_CALLED_ON_THREAD(ui_thread_);
  ImGui::Render();
  frame_soon_ = take_animation_request() || fonts_need_rebuild();
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // The same picture as the one on screen: most idle repaints and session ticks are.
  const std::uint64_t fingerprint = frame_fingerprint(*ImGui::GetDrawData(), ImGui::ColorConvertFloat4ToU32(clear));
  if (!repaint_needed_ && fingerprint == painted_fingerprint_ && width == painted_width_ &&
      height == painted_height_) {
    return false;
  }
  glViewport(0, 0, width, height);
  glClearColor(clear.x, clear.y, clear.z, 1.0F);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
  painted_fingerprint_ = fingerprint;
  painted_width_ = width;
  painted_height_ = height;
  repaint_needed_ = false;
  return true;
}

void DesktopWindow::apply_style(const AppState& state) {
  palette_ = state.palette;
  apply_palette_style(palette_, scale_);
}

void DesktopWindow::close() { closed_ = true; }

void DesktopWindow::hide() {
  ZARN_DCHECK_CALLED_ON_THREAD(ui_thread_);
  glfwHideWindow(window_);
}

void DesktopWindow::show_and_focus() {
  ZARN_DCHECK_CALLED_ON_THREAD(ui_thread_);
  repaint_needed_ = true;
  glfwShowWindow(window_);
  glfwRestoreWindow(window_);
  glfwFocusWindow(window_);
  glfwRequestWindowAttention(window_);
}

}  // namespace zarn::app::ui
