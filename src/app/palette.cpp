#include "app/palette.hpp"

namespace zarn::app {

Palette light_palette() {
  return Palette{{Rgb{0xF4F5F7}, Rgb{0xFFFFFF}, Rgb{0xE2E6EB}, Rgb{0x0F1623}, Rgb{0x4A5568}, Rgb{0x8A95A3},
                  Rgb{0xBC2026}, Rgb{0x9E1A1F}, Rgb{0x1A7A3C}, Rgb{0xB85C00}, Rgb{0xBC2026}, Rgb{0xFDF0F0},
                  Rgb{0xFDF0F0}, Rgb{0xF1F3F6}, Rgb{0xE2E6EB}, Rgb{0xC8D0DA}}};
}

Palette dark_palette() {
  return Palette{{Rgb{0x1B2232}, Rgb{0x232C41}, Rgb{0x2E3A55}, Rgb{0xFFFFFF}, Rgb{0xB7BDCC}, Rgb{0x737A8C},
                  Rgb{0xBC2026}, Rgb{0xD94247}, Rgb{0x34D37A}, Rgb{0xFBBF24}, Rgb{0xD94247}, Rgb{0x3C2026},
                  Rgb{0x3C2026}, Rgb{0x2A3349}, Rgb{0x374361}, Rgb{0x3C4A6B}}};
}

}  // namespace zarn::app
