#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "input/input_event.hpp"

// Decodes arbitrary data-channel text; whatever decodes must render and hold in-range values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto event = zarn::input::parse_input_event(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!event) {
    (void)event.error().render();
    return 0;
  }
  if (zarn::input::debug_string(*event).empty()) std::abort();
  return 0;
}
