/*
 * Checks the clipboard fingerprints, 64-bit SipHash-1-3 values over a defined byte layout. The
 * local siphash13 is compared with OpenSSL's SIPHASH MAC set to one compression round and three
 * finalisation rounds. Then the bytes fed in for text and for images are pinned down.
 */
#include "clipboard/fingerprint.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <random>

namespace zarn::clipboard {
namespace {

// SipHash-1-3 as OpenSSL computes it: an independent implementation to check ours against.
std::uint64_t openssl_siphash13(std::span<const std::uint8_t> bytes, const std::uint8_t key[16]) {
  // Each EVP object is freed before returning, and EXPECT rather than ASSERT lets that cleanup run
  // even if a call fails.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int c_rounds = 1, d_rounds = 3;
  std::size_t size = 8;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  EXPECT_EQ(EVP_MAC_init(ctx, key, 16, params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, bytes.data(), bytes.size()), 1);
  std::uint8_t out[8] = {};
  std::size_t written = 0;
  EXPECT_EQ(EVP_MAC_final(ctx, out, &written, sizeof out), 1);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  std::uint64_t value = 0;
  // OpenSSL writes the tag as little-endian bytes, so they are read from the last to the first.
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

TEST(Fingerprint, SipHash13MatchesOpenSsl) {
  std::mt19937 random(42);
  std::uint8_t zero_key[16] = {};
  std::uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  // k0 and k1 are key bytes 0-7 and 8-15 read little-endian, which makes them the same key as the
  // byte array passed to OpenSSL.
  std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0F0E0D0C0B0A0908ULL;
  // The lengths cover empty input and both sides of the 8-byte block boundary, where the final
  // partial block is handled.
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 63u, 64u, 1000u}) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(siphash13(bytes), openssl_siphash13(bytes, zero_key)) << length;
    EXPECT_EQ(siphash13(bytes, k0, k1), openssl_siphash13(bytes, key)) << length;
  }
}

TEST(Fingerprint, CoversTheDefinedBytes) {
  std::vector<std::uint8_t> text_bytes = {'h', 'i', 0xFF};
  // Text is hashed with one 0xFF byte after its characters.
  EXPECT_EQ(fingerprint_text("hi"), siphash13(text_bytes));
  EXPECT_NE(fingerprint_text("hi"), fingerprint_text("hi "));

  RgbaImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<std::uint8_t> image_bytes = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                           8, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(fingerprint_image(image), siphash13(image_bytes));
  RgbaImage transposed{1, 2, image.bytes};
  // The same pixel bytes with width and height swapped must hash differently, so the dimensions
  // are part of the hashed input.
  EXPECT_NE(fingerprint_image(image), fingerprint_image(transposed));
}

}  // namespace
}  // namespace zarn::clipboard
