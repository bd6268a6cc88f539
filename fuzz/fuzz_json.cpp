#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = zarn::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed) (void)zarn::to_compact_json(*parsed);
  return 0;
}
