/*
 * Builds the toolkit's font atlas with one font per (size, face) in kRoles, taken from embedded
 * faces. Installed fallback fonts are merged in for characters the embedded faces lack. Three
 * pictographs from an embedded symbol font are rasterised into custom rectangles after the build.
 * want_glyphs scans drawn text for characters not yet in the atlas, records them and sets the
 * rebuild flag that fonts_need_rebuild reports; load_fonts then builds again with them and bumps
 * the generation. font maps a size and face to the nearest loaded font, and all of this state sits
 * in one function-local FontState.
 */
#include "app/ui/ui_fonts.hpp"

#include <array>
#include <bitset>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include <stb_truetype.h>

#include "app/ui/font_fallback.hpp"

namespace zarn::app::ui::assets {
extern const unsigned char dejavu_sans_ttf[];
extern const std::size_t dejavu_sans_ttf_size;
extern const unsigned char dejavu_sans_bold_ttf[];
extern const std::size_t dejavu_sans_bold_ttf_size;
extern const unsigned char dejavu_sans_mono_ttf[];
extern const std::size_t dejavu_sans_mono_ttf_size;
extern const unsigned char symbola_pictographs_ttf[];
extern const std::size_t symbola_pictographs_ttf_size;
}  // namespace zarn::app::ui::assets

namespace zarn::app::ui {
namespace {

// A text size in points and its face; load_fonts multiplies the points by the scale.
struct Role {
  float points;
  Face face;
};
// Every (size, face) the screens draw with (ui_metrics.hpp names the sizes).
constexpr std::array kRoles{
    Role{10.5F, Face::Regular}, Role{11.0F, Face::Regular}, Role{11.5F, Face::Regular}, Role{12.0F, Face::Regular},
    Role{12.5F, Face::Regular}, Role{13.0F, Face::Regular}, Role{13.5F, Face::Regular}, Role{14.0F, Face::Regular},
    Role{15.0F, Face::Regular}, Role{16.0F, Face::Regular}, Role{17.0F, Face::Regular}, Role{18.0F, Face::Regular},
    Role{20.0F, Face::Regular}, Role{22.0F, Face::Regular}, Role{11.5F, Face::Bold},    Role{12.0F, Face::Bold},
    Role{13.0F, Face::Bold},    Role{14.0F, Face::Bold},    Role{17.0F, Face::Bold},    Role{18.0F, Face::Bold},
    Role{20.0F, Face::Bold},    Role{11.5F, Face::Mono},    Role{12.5F, Face::Mono}};

// Always in the atlas: Latin-1 and the symbols the screens draw.
constexpr ImWchar kBaseRanges[] = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x2013, 0x2013, 0x2026, 0x2026, 0x2192, 0x2192,
                                   0x25A0, 0x25A0, 0x25B4, 0x25B4, 0x25B6, 0x25B6, 0x25BE, 0x25BE, 0x25CF, 0x25CF,
                                   0x2600, 0x2600, 0x263E, 0x263E, 0x2699, 0x2699, 0x26A0, 0x26A0, 0x2713, 0x2713,
                                   0x2715, 0x2715, 0xFFFD, 0xFFFD, 0};
// These lie above U+FFFF, which a 16-bit ImWchar cannot hold, so each is drawn at a private-use
// code counted from kFirstPictograph: the first at U+E000, the third at U+E002.
constexpr std::array<int, 3> kPictographs{0x1F50D, 0x1F517, 0x1F680};
constexpr ImWchar kFirstPictograph = 0xE000;

struct Embedded {
  const unsigned char* data;
  std::size_t size;
};
// Bold and Mono have their own files; Regular falls through to the regular face.
Embedded embedded(Face face) {
  switch (face) {
    case Face::Bold: return {assets::dejavu_sans_bold_ttf, assets::dejavu_sans_bold_ttf_size};
    case Face::Mono: return {assets::dejavu_sans_mono_ttf, assets::dejavu_sans_mono_ttf_size};
    case Face::Regular: break;
  }
  return {assets::dejavu_sans_ttf, assets::dejavu_sans_ttf_size};
}

struct LoadedFont {
  float points;
  Face face;
  ImFont* font;
};

struct FontState {
  float scale = 1.0F;
  std::vector<LoadedFont> loaded;
  std::bitset<0x10000> in_atlas;  // characters the last build covered or could not cover
  std::vector<ImWchar> extra;     // characters beyond the base set asked for so far
  // Set by want_glyphs and cleared when load_fonts starts.
  bool rebuild = false;
  unsigned generation = 0;
  // Installed fallback files, read once and kept for the atlas, which refers to their bytes.
  std::map<std::string, std::vector<unsigned char>> fallback_files;
  // For each character, the installed face chosen to supply it.
  std::map<char32_t, FallbackFace> fallback_for;
};
FontState& state() {
  static FontState fonts;
  return fonts;
}

// The next scalar value of UTF-8 `text` at `i`, advancing `i`; U+FFFD for a malformed sequence.
char32_t next_codepoint(std::string_view text, std::size_t& i) {
  // The length comes from the lead byte: one below 0x80, two for 110xxxxx, three for 1110xxxx,
  // four for 11110xxx, and 0 (malformed) otherwise. For the bytes C3 A9: length 2, c = 0xC3 & 0x1F
  // = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // A truncated or malformed sequence moves forward by one byte only, so decoding picks up again
  // at the next byte.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return c;
}

// The bytes of an installed font file, read once; null when the file cannot be read or the
// rasteriser cannot open the face (one broken file must not fail the whole atlas).
std::vector<unsigned char>* fallback_bytes(const FallbackFace& face) {
  auto& files = state().fallback_files;
  auto it = files.find(face.path);
  // A file is read only once, even when it cannot be opened: the empty vector is cached, and every
  // later call returns null for it.
  if (it == files.end()) {
    std::ifstream in(face.path, std::ios::binary);
    it = files.emplace(face.path, std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>())).first;
  }
  std::vector<unsigned char>& bytes = it->second;
  if (bytes.empty()) return nullptr;
  // The low 16 bits of the face index pick the face within a collection file. The face is opened
  // here only as a check, and its info is discarded.
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), face.index & 0xFFFF);
  stbtt_fontinfo info{};
  if (offset < 0 || stbtt_InitFont(&info, bytes.data(), offset) == 0) return nullptr;
  return &bytes;
}

bool face_has(Face face, char32_t c) {
  // One parsed info per embedded face, kept across calls. A glyph index of 0 means the face lacks
  // the character.
  static std::map<Face, stbtt_fontinfo> infos;
  auto it = infos.find(face);
  if (it == infos.end()) {
    stbtt_fontinfo info{};
    const Embedded font = embedded(face);
    stbtt_InitFont(&info, font.data, stbtt_GetFontOffsetForIndex(font.data, 0));
    it = infos.emplace(face, info).first;
  }
  return stbtt_FindGlyphIndex(&it->second, static_cast<int>(c)) != 0;
}

// Finds installed fonts for the wanted characters no embedded face has, once per character.
void resolve_fallbacks() {
  FontState& s = state();
  std::vector<char32_t> missing;
  for (ImWchar c : s.extra) {
    if (s.fallback_for.count(c) != 0) continue;
    // A character that all three embedded faces hold needs no fallback. One missing from any face
    // is looked up, and each character found is mapped to the face that has it.
    if (face_has(Face::Regular, c) && face_has(Face::Bold, c) && face_has(Face::Mono, c)) continue;
    missing.push_back(c);
  }
  for (const auto& [face, chars] : find_fallback_fonts(missing)) {
    for (char32_t c : chars) s.fallback_for[c] = face;
  }
}

struct PictographRect {
  int rect_id;
  int codepoint;
  float pixels;
};

}  // namespace

Status load_fonts(float scale) {
  FontState& s = state();
  // A non-positive scale is treated as 1. The rebuild flag is cleared here, before the build can
  // fail.
  s.scale = scale > 0.0F ? scale : 1.0F;
  s.rebuild = false;
  resolve_fallbacks();

  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(kBaseRanges);
  // The extra characters join the base ranges for every font, whether or not an embedded face has
  // them.
  for (ImWchar c : s.extra) builder.AddChar(c);
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  // Per fallback file, the characters it gives, as glyph ranges.
  std::map<FallbackFace, ImVector<ImWchar>> fallback_ranges;
  {
    std::map<FallbackFace, ImFontGlyphRangesBuilder> builders;
    // One range builder per fallback face, so each file contributes only the characters assigned
    // to it.
    for (const auto& [c, face] : s.fallback_for) builders[face].AddChar(static_cast<ImWchar>(c));
    for (auto& [face, b] : builders) b.BuildRanges(&fallback_ranges[face]);
  }

  ImGuiIO& io = ImGui::GetIO();
  // Clear drops every font from earlier builds, so the loaded list is emptied along with it.
  io.Fonts->Clear();
  s.loaded.clear();
  std::unique_ptr<stbtt_fontinfo> pictographs;
  std::vector<PictographRect> rects;
  pictographs = std::make_unique<stbtt_fontinfo>();
  const bool have_pictographs = stbtt_InitFont(pictographs.get(), assets::symbola_pictographs_ttf, 0) != 0;
  for (const Role& role : kRoles) {
    const float pixels = role.points * s.scale;
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    // The atlas neither owns nor frees these bytes: the embedded arrays are static, and fallback
    // bytes stay in fallback_files.
    config.FontDataOwnedByAtlas = false;
    const Embedded source = embedded(role.face);
    ImFont* added = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(source.data), static_cast<int>(source.size),
                                                   pixels, &config, ranges.Data);
    if (added == nullptr) return fail("Failed to load the embedded fonts");
    // Fallback fonts merge into the font just added, at the same pixel size. A file that cannot be
    // read is skipped.
    config.MergeMode = true;
    for (auto& [face, face_ranges] : fallback_ranges) {
      std::vector<unsigned char>* bytes = fallback_bytes(face);
      if (bytes == nullptr) continue;
      config.FontNo = face.index & 0xFFFF;
      io.Fonts->AddFontFromMemoryTTF(bytes->data(), static_cast<int>(bytes->size()), pixels, &config, face_ranges.Data);
    }
    s.loaded.push_back({role.points, role.face, added});
    // Only regular fonts receive the pictographs.
    if (!have_pictographs || role.face != Face::Regular) continue;
    // The pictographs: a custom glyph rectangle per regular font, rasterised after the build.
    const float glyph_scale = stbtt_ScaleForPixelHeight(pictographs.get(), pixels);
    for (std::size_t i = 0; i < kPictographs.size(); ++i) {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, bearing = 0;
      stbtt_GetCodepointBitmapBox(pictographs.get(), kPictographs[i], glyph_scale, glyph_scale, &x0, &y0, &x1, &y1);
      stbtt_GetCodepointHMetrics(pictographs.get(), kPictographs[i], &advance, &bearing);
      // The rect matches the glyph's bitmap box. Its y offset is round(0.8 × pixels) plus the box
      // top y0: at 14 pixels, 11 + (−10) gives 1. The advance is the scaled horizontal metric,
      // rounded.
      const int id = io.Fonts->AddCustomRectFontGlyph(
          added, static_cast<ImWchar>(kFirstPictograph + i), x1 - x0, y1 - y0,
          std::round(static_cast<float>(advance) * glyph_scale),
          ImVec2(static_cast<float>(x0), std::round(pixels * 0.8F) + static_cast<float>(y0)));
      rects.push_back({id, kPictographs[i], pixels});
    }
  }
  if (!io.Fonts->Build()) return fail("Failed to build the font atlas");
  // The custom rectangles only get positions during Build, so their pixels are written into the
  // RGBA texture data afterwards: white colour, with the rasterised coverage as alpha.
  if (have_pictographs) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const PictographRect& symbol : rects) {
      const ImFontAtlasCustomRect* rect = io.Fonts->GetCustomRectByIndex(symbol.rect_id);
      if (rect == nullptr || rect->Width == 0 || rect->Height == 0) continue;
      const float glyph_scale = stbtt_ScaleForPixelHeight(pictographs.get(), symbol.pixels);
      std::vector<unsigned char> alpha(static_cast<std::size_t>(rect->Width) * rect->Height);
      stbtt_MakeCodepointBitmap(pictographs.get(), alpha.data(), rect->Width, rect->Height, rect->Width, glyph_scale,
                                glyph_scale, symbol.codepoint);
      for (int y = 0; y < rect->Height; ++y) {
        for (int x = 0; x < rect->Width; ++x) {
          // The byte offset of texel (rect->X + x, rect->Y + y) in a row-major RGBA buffer that is
          // width texels wide.
          unsigned char* out = pixels + (static_cast<std::size_t>(rect->Y + y) * width + rect->X + x) * 4;
          out[0] = out[1] = out[2] = 0xFF;
          out[3] = alpha[static_cast<std::size_t>(y) * rect->Width + x];
        }
      }
    }
  }
  // Everything asked for is settled now, found or not: ask no rebuild for it again.
  s.in_atlas.reset();
  // ranges holds inclusive pairs ending in 0. Every character in them is marked, whether found or
  // not, and so are the pictograph codes.
  for (int i = 0; ranges.Data[i] != 0; i += 2) {
    for (unsigned c = ranges.Data[i]; c <= ranges.Data[i + 1]; ++c) s.in_atlas.set(c);
  }
  for (unsigned c = kFirstPictograph; c < kFirstPictograph + kPictographs.size(); ++c) s.in_atlas.set(c);
  // The default font is the 14-point entry.
  io.FontDefault = font(14.0F);
  // Bumped only when the build succeeds, since the failure paths return earlier.
  ++s.generation;
  return {};
}

// Picks the nearest size within the face: asking for 12.2 Regular gives 12.0, while the assert,
// when asserts are enabled, rejects any distance of 0.01 or more. If the face has no match, the
// first loaded font is returned, and null when nothing is loaded.
ImFont* font(float points, Face face) {
  ImFont* best = nullptr;
  float best_distance = 1e9F;
  for (const LoadedFont& entry : state().loaded) {
    if (entry.face != face) continue;
    const float distance = std::fabs(entry.points - points);
    if (distance < best_distance) {
      best = entry.font;
      best_distance = distance;
    }
  }
  assert(best_distance < 0.01F && "a text size the font atlas does not hold");
  if (best == nullptr && !state().loaded.empty()) best = state().loaded.front().font;
  return best;
}

void want_glyphs(std::string_view text) {
  FontState& s = state();
  for (std::size_t i = 0; i < text.size();) {
    // ASCII bytes skip decoding; the printable ones are already in the base ranges.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const char32_t c = next_codepoint(text, i);
    // 16-bit ImWchar: the toolkit turns anything above U+FFFF into U+FFFD, which is there.
    if (c > 0xFFFF || s.in_atlas.test(c)) continue;
    // Marked at once, so a character repeated in this text or a later one is queued only once
    // before the rebuild.
    s.in_atlas.set(c);
    s.extra.push_back(static_cast<ImWchar>(c));
    s.rebuild = true;
  }
}

// True from the first new character until load_fonts runs.
bool fonts_need_rebuild() { return state().rebuild; }

float fonts_scale() { return state().scale; }

unsigned fonts_generation() { return state().generation; }

}  // namespace zarn::app::ui
