// Control-plane WebSocket text frames: any text must parse or be rejected, and a parsed
// message must survive a write/parse round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/signaling_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = zarn::parse_signaling_message(text);
  if (!message) return 0;
  auto again = zarn::parse_signaling_message(zarn::to_json_text(*message));
  if (!again || !(*again == *message)) std::abort();
  return 0;
}
