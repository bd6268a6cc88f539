// decode_png on arbitrary bytes; whatever decodes must encode and decode back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/png_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = zarn::clipboard::decode_png(std::span(data, size));
  if (!image) return 0;
  if (image->bytes.size() != image->width * image->height * 4) __builtin_trap();
  if (image->bytes.size() > 4 * 1024 * 1024) return 0;  // keep the round trip quick
  auto png = zarn::clipboard::encode_png(*image);
  if (!png) __builtin_trap();
  auto again = zarn::clipboard::decode_png(*png);
  if (!again || again->bytes != image->bytes) __builtin_trap();
  return 0;
}
