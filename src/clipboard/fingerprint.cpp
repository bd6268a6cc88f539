/*
 * Computes 64-bit SipHash-1-3 values over byte streams and builds the clipboard's text and image
 * fingerprints from them. The streaming hasher keeps an up-to-8-byte tail and compresses each full
 * little-endian word as it arrives. On finish it folds in the tail and the total length mod 256,
 * then runs three finalisation rounds. The fingerprint functions use the all-zero key and fixed
 * framings, so equal content always yields equal values.
 */
#include "clipboard/fingerprint.hpp"

#include <bit>

namespace zarn::clipboard {
namespace {

// Streaming SipHash-1-3 (one compression round per 8-byte word, three finalisation rounds).
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  // Example: with 5 bytes already in the tail, 10 new bytes first top the tail up with 3 and
  // compress it; the remaining 7 are less than a word, so they become the new tail.
  void update(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    if (tail_size_ > 0) {
      while (tail_size_ < 8 && i < bytes.size()) tail_[tail_size_++] = bytes[i++];
      if (tail_size_ < 8) return;
      compress(load_le(tail_));
      tail_size_ = 0;
    }
    for (; i + 8 <= bytes.size(); i += 8) compress(load_le(bytes.data() + i));
    while (i < bytes.size()) tail_[tail_size_++] = bytes[i++];
  }

  void update_u64(std::uint64_t value) {
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
    update(le);
  }

  std::uint64_t finish() {
    // Only the low byte of the total length enters the last word. After 11 bytes, 3 remain in the
    // tail, so the word holds 11 in its top byte and those 3 bytes in its low ones.
    std::uint64_t last = (length_ & 0xFF) << 56;
    for (std::size_t i = 0; i < tail_size_; ++i) last |= std::uint64_t{tail_[i]} << (8 * i);
    compress(last);
    v2_ ^= 0xFF;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t load_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }

  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint8_t tail_[8] = {};
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t key0, std::uint64_t key1) {
  SipHash13 hash(key0, key1);
  hash.update(bytes);
  return hash.finish();
}

std::uint64_t fingerprint_text(std::string_view text) {
  SipHash13 hash(0, 0);
  hash.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // The extra byte means even empty text hashes one byte of input.
  const std::uint8_t terminator = 0xFF;
  hash.update({&terminator, 1});
  return hash.finish();
}

std::uint64_t fingerprint_image(const RgbaImage& image) {
  SipHash13 hash(0, 0);
  // Prefixing the shape keeps a 2x1 and a 1x2 image with the same 8 bytes apart.
  hash.update_u64(image.width);
  hash.update_u64(image.height);
  hash.update_u64(image.bytes.size());
  hash.update(image.bytes);
  return hash.finish();
}

}  // namespace zarn::clipboard
