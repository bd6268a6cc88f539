/*
 * Checks base64_encode and base64_decode against the standard test vectors. It also round trips
 * random data of every length from 0 to 69 bytes, and requires the decoder to reject text that is
 * not in canonical padded form.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zarn {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
  // Three bytes whose encoding needs both `+` and `/`, the alphabet's two non-alphanumeric
  // characters.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, RoundTripsEveryLength) {
  // The fixed seed gives the same bytes on every run; lengths 0 to 69 hit each remainder modulo 3
  // many times.
  std::mt19937 random(1);
  for (std::size_t length = 0; length < 70; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, RejectsNonCanonicalText) {
  for (std::string_view bad : {"Zg", "Zg=", "Zg===", "Z===", "====", "Zm9v\n", "Zm 9", "Zm9-", "Zm9_", "Zh==",
                               "Zm9=Zm9v", "Zg==Zg==", "=Zm9"}) {
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace zarn
