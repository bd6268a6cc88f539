// The data-channel piece joiner on arbitrary pieces: never a joined message over the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/webrtc/message_joiner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 4096;
  zarn::session::webrtc::MessageJoiner joiner(kLimit);
  // Each piece: one length byte (scaled so pieces can exceed the inner-piece minimum), then bytes.
  std::size_t at = 0;
  while (at < size) {
    std::size_t length = static_cast<std::size_t>(data[at++]) * 200;
    if (length > size - at) length = size - at;
    std::string_view piece(reinterpret_cast<const char*>(data + at), length);
    at += length;
    auto outcome = joiner.push(piece);
    if (outcome.message && outcome.message->size() > kLimit && outcome.message->size() != piece.size()) std::abort();
  }
  return 0;
}
