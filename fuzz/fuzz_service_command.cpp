#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/env.hpp"
#include "service/control_messages.hpp"

// One request line as the control listener sees it. Whatever parses must serialise to a text
// that parses to the same command again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line = zarn::trim_copy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto command = zarn::service::parse_command(line);
  if (!command) return 0;
  const std::string wire = zarn::service::serialize_command(*command);
  auto again = zarn::service::parse_command(wire);
  if (!again || zarn::service::serialize_command(*again) != wire) std::abort();
  (void)zarn::service::command_type(*command);
  return 0;
}
