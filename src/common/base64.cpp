/*
 * Encodes bytes as Base64 with padding, and decodes only text of that exact form. Each group of 3
 * bytes maps to 4 symbols through kAlphabet. Decoding uses a 256-entry reverse table in which
 * every byte outside the alphabet, including '=', is marked kInvalid, so stray symbols are
 * rejected.
 */
#include "common/base64.hpp"

#include <array>

namespace zarn {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// The table is built at compile time. It maps each alphabet character to its 6-bit index and every
// other byte to kInvalid.
constexpr std::array<std::uint8_t, 256> make_reverse_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Output is ceil(n/3)*4 characters; for example, 5 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols plus "=="; for example, "M" encodes as "TQ==".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Empty text passes this check and decodes to no bytes.
  if (text.size() % 4 != 0) return fail("invalid Base64 length");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Padding is looked for only in the last group. An '=' anywhere else reaches the table as
    // kInvalid and is rejected.
    bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last) {
      if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t symbol = 0;
      // Padding positions add zero bits, so v always holds 24 bits.
      if (k < 4 - padding) {
        symbol = kReverse[static_cast<unsigned char>(text[i + k])];
        if (symbol == kInvalid) return fail("invalid Base64 symbol at offset " + std::to_string(i + k));
      }
      v = (v << 6) | symbol;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (padding == 2) {
      // With two padding symbols, 12 bits arrive but only 8 are used, and the other 4 must be
      // zero. "TQ==" decodes to "M", while "TR==" is rejected, so each byte string has exactly one
      // accepted text.
      if ((v & 0xFFFF) != 0) return fail("invalid Base64 trailing bits");
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (padding == 1) {
      if ((v & 0xFF) != 0) return fail("invalid Base64 trailing bits");
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace zarn
