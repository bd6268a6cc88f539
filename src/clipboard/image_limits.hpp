#pragma once

#include <cstdint>

namespace zarn::clipboard {

// Shared by the host clipboard and the image transfer framing.
inline constexpr std::uint64_t kMaxPngBytes = 16'777'216;       // 16 MiB, both directions
inline constexpr std::uint64_t kMaxImageSide = 8192;            // width and height, pixels
inline constexpr std::uint64_t kMaxImagePixels = 16'777'216;    // 16 megapixels
inline constexpr std::uint64_t kDecoderMemoryBytes = 67'108'864;  // 64 MiB

inline constexpr const char* kImageTooLargeText = "Clipboard image exceeds 16 MiB";
inline constexpr const char* kImageDimensionsText =
    "Clipboard image exceeds the 16-megapixel or 8192-pixel dimension limit";

}  // namespace zarn::clipboard
