#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zarn {

// Standard Base64 (RFC 4648 alphabet) with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding of the form above: the length must be a multiple of four, padding only at the
// end, no white space, and the unused bits of the last symbol must be zero (one text per value).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zarn
