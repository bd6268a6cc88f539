#include "app/ui/ui_fonts.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include <stb_truetype.h>

namespace zarn::app::ui {
namespace {

constexpr const char* kSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kSansBoldPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kSymbolaPath = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

constexpr std::array kRegularSizes{10.5F, 11.0F, 11.5F, 12.0F, 12.5F, 13.0F, 13.5F, 14.0F,
                                   15.0F, 16.0F, 17.0F, 18.0F, 20.0F, 22.0F};
constexpr std::array kBoldSizes{11.5F, 13.0F, 14.0F, 17.0F, 20.0F, 22.0F};
constexpr std::array kMonoSizes{12.5F};

// Latin-1 plus the symbols the screens draw (all present in DejaVu Sans).
constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x2013, 0x2013, 0x2026, 0x2026, 0x2192, 0x2192,
                               0x25A0, 0x25A0, 0x25B4, 0x25B4, 0x25B6, 0x25B6, 0x25BE, 0x25BE,
                               0x25CF, 0x25CF, 0x2600, 0x2600, 0x263E, 0x263E, 0x2699, 0x2699,
                               0x26A0, 0x26A0, 0x2713, 0x2713, 0x2715, 0x2715, 0xFFFD, 0xFFFD, 0};
constexpr std::array<int, 3> kSymbolaCodepoints{0x1F50D, 0x1F517, 0x1F680};

struct LoadedFont {
  float size;
  Face face;
  ImFont* font;
};
std::vector<LoadedFont>& loaded() {
  static std::vector<LoadedFont> fonts;
  return fonts;
}

struct SymbolRect {
  int rect_id;
  int codepoint;
  float size;
};

Result<std::vector<unsigned char>> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string("Failed to open font ") + path);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Status load_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  loaded().clear();
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  auto add = [&](const char* path, float size, Face face) -> Status {
    ImFont* added = io.Fonts->AddFontFromFileTTF(path, size, &config, kRanges);
    if (added == nullptr) return fail(std::string("Failed to load font ") + path);
    loaded().push_back({size, face, added});
    return {};
  };
  for (float size : kRegularSizes) {
    if (Status added = add(kSansPath, size, Face::Regular); !added) return added;
  }
  for (float size : kBoldSizes) {
    if (Status added = add(kSansBoldPath, size, Face::Bold); !added) return added;
  }
  for (float size : kMonoSizes) {
    if (Status added = add(kMonoPath, size, Face::Mono); !added) return added;
  }

  // The symbols above U+FFFF: a custom glyph rectangle per regular font, rasterised below.
  auto symbola = read_file(kSymbolaPath);
  stbtt_fontinfo info{};
  const bool have_symbola = symbola && stbtt_InitFont(&info, symbola->data(), 0) != 0;
  std::vector<SymbolRect> rects;
  if (have_symbola) {
    for (const LoadedFont& entry : loaded()) {
      if (entry.face != Face::Regular) continue;
      const float scale = stbtt_ScaleForPixelHeight(&info, entry.size);
      for (std::size_t i = 0; i < kSymbolaCodepoints.size(); ++i) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, bearing = 0;
        stbtt_GetCodepointBitmapBox(&info, kSymbolaCodepoints[i], scale, scale, &x0, &y0, &x1, &y1);
        stbtt_GetCodepointHMetrics(&info, kSymbolaCodepoints[i], &advance, &bearing);
        const int id = io.Fonts->AddCustomRectFontGlyph(
            entry.font, static_cast<ImWchar>(0xE000 + i), x1 - x0, y1 - y0, std::round(static_cast<float>(advance) * scale),
            ImVec2(static_cast<float>(x0), std::round(entry.size * 0.8F) + static_cast<float>(y0)));
        rects.push_back({id, kSymbolaCodepoints[i], entry.size});
      }
    }
  }
  if (!io.Fonts->Build()) return fail("Failed to build the font atlas");
  if (have_symbola) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const SymbolRect& symbol : rects) {
      const ImFontAtlasCustomRect* rect = io.Fonts->GetCustomRectByIndex(symbol.rect_id);
      if (rect == nullptr || rect->Width == 0 || rect->Height == 0) continue;
      const float scale = stbtt_ScaleForPixelHeight(&info, symbol.size);
      std::vector<unsigned char> alpha(static_cast<std::size_t>(rect->Width) * rect->Height);
      stbtt_MakeCodepointBitmap(&info, alpha.data(), rect->Width, rect->Height, rect->Width, scale, scale,
                                symbol.codepoint);
      for (int y = 0; y < rect->Height; ++y) {
        for (int x = 0; x < rect->Width; ++x) {
          unsigned char* out = pixels + (static_cast<std::size_t>(rect->Y + y) * width + rect->X + x) * 4;
          out[0] = out[1] = out[2] = 0xFF;
          out[3] = alpha[static_cast<std::size_t>(y) * rect->Width + x];
        }
      }
    }
  }
  io.FontDefault = font(14.0F);
  return {};
}

ImFont* font(float size, Face face) {
  ImFont* best = nullptr;
  float best_distance = 1e9F;
  for (const LoadedFont& entry : loaded()) {
    if (entry.face != face) continue;
    const float distance = std::fabs(entry.size - size);
    if (distance < best_distance) {
      best = entry.font;
      best_distance = distance;
    }
  }
  if (best == nullptr && !loaded().empty()) best = loaded().front().font;
  return best;
}

}  // namespace zarn::app::ui
