// The window's font atlas, built on a fresh toolkit context from the fonts compiled into the
// program: every symbol the screens draw, names in Latin Extended, Greek and Cyrillic, CJK from
// an installed fallback font, and rasterisation at the display's content scale.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/ui/font_fallback.hpp"
#include "app/ui/ui_fonts.hpp"
#include "support/ci_rule.hpp"

namespace zarn::app::ui {
namespace {

// The code points of UTF-8 text (the test's own strings are well formed).
std::vector<ImWchar> codepoints(std::string_view text) {
  std::vector<ImWchar> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    unsigned c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (c != ' ') out.push_back(static_cast<ImWchar>(c));
    i += length;
  }
  return out;
}

class FontAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(); }

  static void expect_glyphs(ImFont* font, std::string_view text) {
    ASSERT_NE(font, nullptr);
    for (ImWchar c : codepoints(text)) {
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c << " of \"" << text << "\"";
    }
  }
};

TEST_F(FontAtlasTest, HoldsEverySymbolTheScreensDraw) {
  ASSERT_TRUE(load_fonts(1.0F));
  // The quoted symbols, the pictographs through their private-use stand-ins, and the password
  // field's mask.
  const std::string symbols = std::string("⚙☀☾▾▴✕⚠●✓→…–·�*") + kGlyphSearch + kGlyphLink + kGlyphRocket;
  for (float size : {11.5F, 12.0F, 12.5F, 13.0F, 14.0F, 20.0F, 22.0F}) expect_glyphs(font(size), symbols);
  expect_glyphs(font(14.0F, Face::Bold), "Something went wrong");
  expect_glyphs(font(12.5F, Face::Mono), "0123456789abcdef-");
  EXPECT_FALSE(fonts_need_rebuild());
  EXPECT_EQ(ImGui::GetIO().FontDefault, font(14.0F));
}

TEST_F(FontAtlasTest, AddsTheCharactersOfNamesInOtherScripts) {
  ASSERT_TRUE(load_fonts(1.0F));
  const std::vector<std::string> names{"Łódź IT", "Σύνδεση", "Связь", "Şirket Ağı", "Tiếng Việt"};
  for (const std::string& name : names) want_glyphs(name);
  EXPECT_TRUE(fonts_need_rebuild());
  ASSERT_TRUE(load_fonts(1.0F));
  EXPECT_FALSE(fonts_need_rebuild());
  for (const std::string& name : names) {
    expect_glyphs(font(13.5F), name);
    expect_glyphs(font(20.0F, Face::Bold), name);
  }
  // Text the atlas covers asks for nothing; a malformed sequence neither.
  want_glyphs("Łódź IT · Связь");
  want_glyphs("\xC5 cut \xE2\x80");
  EXPECT_FALSE(fonts_need_rebuild());
}

TEST_F(FontAtlasTest, TakesCjkFromAnInstalledFont) {
  const std::string name = "株式会社";
  if (find_fallback_fonts({U'株'}).empty()) {
    ZARN_REQUIRE_IN_CI_OR_SKIP("no installed font has CJK characters (fonts-wqy-microhei)");
  }
  ASSERT_TRUE(load_fonts(1.0F));
  want_glyphs(name);
  ASSERT_TRUE(load_fonts(1.0F));
  expect_glyphs(font(13.5F), name);
  expect_glyphs(font(14.0F, Face::Bold), name);
  expect_glyphs(font(12.5F, Face::Mono), name);
}

TEST_F(FontAtlasTest, RasterisesAtTheContentScale) {
  ASSERT_TRUE(load_fonts(2.0F));
  EXPECT_FLOAT_EQ(font(14.0F)->FontSize, 28.0F);
  EXPECT_FLOAT_EQ(font(12.5F, Face::Mono)->FontSize, 25.0F);
  EXPECT_FLOAT_EQ(fonts_scale(), 2.0F);
  // The pictographs grow with the text.
  const ImFontGlyph* link = font(22.0F)->FindGlyphNoFallback(0xE001);
  ASSERT_NE(link, nullptr);
  EXPECT_GT(link->X1 - link->X0, 30.0F);
  ASSERT_TRUE(load_fonts(1.0F));
  EXPECT_FLOAT_EQ(font(14.0F)->FontSize, 14.0F);
}

}  // namespace
}  // namespace zarn::app::ui
