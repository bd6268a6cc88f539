// The configuration file: any text must parse or be rejected; a parsed record must survive a
// serialise/parse round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = zarn::agent::parse_agent_config(text);
  if (!config) return 0;
  auto again = zarn::agent::parse_agent_config(zarn::agent::serialize_agent_config(*config));
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
