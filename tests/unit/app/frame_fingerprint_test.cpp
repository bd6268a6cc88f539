// The fingerprint that lets the window skip a frame identical to the one on screen: the same
// frame twice gives the same value, and any change a person could see gives another.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/ui/frame_fingerprint.hpp"
#include "app/ui/ui_fonts.hpp"

namespace zarn::app::ui {
namespace {

struct Scene {
  std::string text = "Online";
  ImU32 text_colour = IM_COL32(20, 120, 60, 255);
  ImVec2 window_size{300.0F, 200.0F};
  float scroll = 0.0F;
  ImU32 background = IM_COL32(245, 245, 247, 255);
};

class FrameFingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ASSERT_TRUE(load_fonts(1.0F));
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640.0F, 480.0F);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(); }

  static std::uint64_t fingerprint_of(const Scene& scene) {
    ImGui::GetIO().DeltaTime = 1.0F / 60.0F;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10.0F, 10.0F));
    ImGui::SetNextWindowSize(scene.window_size);
    ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushStyleColor(ImGuiCol_Text, scene.text_colour);
    ImGui::TextUnformatted(scene.text.c_str());
    ImGui::PopStyleColor();
    // Taller than the window, so it can scroll.
    for (int line = 0; line < 20; ++line) ImGui::TextUnformatted("Ready for technician sessions");
    ImGui::SetScrollY(scene.scroll);
    ImGui::End();
    ImGui::Render();
    return frame_fingerprint(*ImGui::GetDrawData(), scene.background);
  }
};

TEST_F(FrameFingerprintTest, TheSameFrameMatchesAndEveryVisibleChangeDoesNot) {
  const Scene base;
  // Twice first: the first frames settle the window's size and scroll.
  (void)fingerprint_of(base);
  (void)fingerprint_of(base);
  const std::uint64_t shown = fingerprint_of(base);
  EXPECT_EQ(fingerprint_of(base), shown);

  const struct {
    const char* change;
    std::function<void(Scene&)> apply;
  } changes[] = {
      {"text", [](Scene& s) { s.text = "Offline"; }},
      {"colour", [](Scene& s) { s.text_colour = IM_COL32(200, 40, 40, 255); }},
      {"window size (clip rectangle)", [](Scene& s) { s.window_size = ImVec2(320.0F, 200.0F); }},
      {"scroll", [](Scene& s) { s.scroll = 40.0F; }},
      {"background", [](Scene& s) { s.background = IM_COL32(30, 30, 34, 255); }},
  };
  for (const auto& change : changes) {
    Scene changed = base;
    change.apply(changed);
    (void)fingerprint_of(changed);
    EXPECT_NE(fingerprint_of(changed), shown) << change.change;
    (void)fingerprint_of(base);
    EXPECT_EQ(fingerprint_of(base), shown) << "back from " << change.change;
  }
}

}  // namespace
}  // namespace zarn::app::ui
