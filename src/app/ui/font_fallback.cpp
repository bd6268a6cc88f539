/*
 * Finds, for each requested character, an installed font file that has it, through fontconfig. One
 * pattern holds all the characters and the sans-serif family. It is expanded by the
 * configuration's and the default substitutions, then sorted once. Each character takes the first
 * font in that order whose charset has it and whose outlines pass readable_outlines. Characters
 * that share a face are grouped under one FallbackFace key.
 */
#include "app/ui/font_fallback.hpp"

#include <cstring>

#include <fontconfig/fontconfig.h>

namespace zarn::app::ui {
namespace {

// True only for TrueType or CFF. A font with no FC_COLOR value counts as not colour, but one with
// no FC_FONTFORMAT is rejected.
bool readable_outlines(FcPattern* font) {
  FcChar8* format = nullptr;
  if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const char* name = reinterpret_cast<const char*>(format);
  if (std::strcmp(name, "TrueType") != 0 && std::strcmp(name, "CFF") != 0) return false;
  FcBool colour = FcFalse;
  return FcPatternGetBool(font, FC_COLOR, 0, &colour) != FcResultMatch || colour == FcFalse;
}

}  // namespace

std::map<FallbackFace, std::vector<char32_t>> find_fallback_fonts(const std::vector<char32_t>& codepoints) {
  std::map<FallbackFace, std::vector<char32_t>> found;
  // Empty input or a failed fontconfig init returns an empty map before any pattern is built.
  if (codepoints.empty() || FcInit() == FcFalse) return found;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  for (char32_t c : codepoints) FcCharSetAddChar(wanted, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // With trim off, fonts that add no new coverage stay in the list, so every character can still
  // reach the best-ranked font that holds it.
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  if (sorted != nullptr) {
    // Characters are the outer loop and rank the inner one. Each character lands in the map at
    // most once, under its first usable face; one with none is absent.
    for (char32_t c : codepoints) {
      for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || FcCharSetHasChar(charset, c) == FcFalse) {
          continue;
        }
        FcChar8* file = nullptr;
        if (!readable_outlines(font) || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        int index = 0;
        (void)FcPatternGetInteger(font, FC_INDEX, 0, &index);
        found[FallbackFace{reinterpret_cast<const char*>(file), index}].push_back(c);
        break;
      }
    }
    FcFontSetDestroy(sorted);
  }
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace zarn::app::ui
