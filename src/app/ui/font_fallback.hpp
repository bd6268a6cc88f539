#pragma once

#include <map>
#include <string>
#include <vector>

namespace zarn::app::ui {

// A face of an installed font file (`index` within a collection).
struct FallbackFace {
  std::string path;
  int index = 0;
  auto operator<=>(const FallbackFace&) const = default;
};

// For each of `codepoints`, the installed font fontconfig ranks first among those that have the
// character and whose outlines the rasteriser reads (TrueType or CFF, not colour bitmaps).
// Characters no installed font has are left out. Blocking file-system work: UI thread, outside
// a frame, only when new characters appear.
std::map<FallbackFace, std::vector<char32_t>> find_fallback_fonts(const std::vector<char32_t>& codepoints);

}  // namespace zarn::app::ui
