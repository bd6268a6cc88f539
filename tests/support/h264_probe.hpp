#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class ISVCDecoder;

namespace zarn::test {

// NAL unit types of an Annex B byte stream, in order.
std::vector<int> nal_types(std::span<const std::uint8_t> annex_b);
// Whether the access unit holds an IDR slice (NAL type 5).
bool is_idr(std::span<const std::uint8_t> annex_b);

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y;  // tightly packed luma
};

// OpenH264's own decoder, to check that what we send really decodes.
class H264TestDecoder {
 public:
  H264TestDecoder();
  ~H264TestDecoder();
  H264TestDecoder(const H264TestDecoder&) = delete;
  H264TestDecoder& operator=(const H264TestDecoder&) = delete;

  // Decodes one access unit; empty when the decoder failed or produced no picture.
  std::optional<DecodedPicture> decode(std::span<const std::uint8_t> annex_b);

 private:
  ISVCDecoder* decoder_ = nullptr;
};

}  // namespace zarn::test
