#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "clipboard/png_codec.hpp"

namespace zarn::clipboard {

// SipHash-1-3 of `bytes` under a 128-bit key given as two little-endian halves.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t key0 = 0, std::uint64_t key1 = 0);

// Content fingerprints with the all-zero key. Text: its UTF-8 bytes, then one 0xFF byte.
// Image: width, height and the RGBA byte count as little-endian u64 values, then the bytes.
std::uint64_t fingerprint_text(std::string_view text);
std::uint64_t fingerprint_image(const RgbaImage& image);

}  // namespace zarn::clipboard
