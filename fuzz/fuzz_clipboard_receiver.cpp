// Feeds newline-separated clipboard image messages (JSON) to one Receiver. A line starting
// with '+' advances the clock by its first byte in seconds, so the time limit is reached too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/image_limits.hpp"
#include "clipboard/transfer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::ManualClock clock;
  zarn::clipboard::Receiver receiver(clock);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (!line.empty() && line[0] == '+') {
      clock.advance(std::chrono::seconds(line.size() > 1 ? static_cast<unsigned char>(line[1]) : 1));
      continue;
    }
    auto message = zarn::clipboard::parse_message(line);
    if (!message) continue;
    auto result = receiver.receive(*message);
    if (result && *result && (*result)->png.size() > zarn::clipboard::kMaxPngBytes) __builtin_trap();
    // Whatever we accept must serialise back to a message that parses the same way.
    auto again = zarn::clipboard::parse_message(zarn::clipboard::serialize_message(*message));
    if (!again || again->index() != message->index()) __builtin_trap();
  }
  return 0;
}
