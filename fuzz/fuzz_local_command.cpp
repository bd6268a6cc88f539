#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/local_command.hpp"
#include "common/env.hpp"

// One command line as the desktop window's command listener sees it. Whatever parses must
// serialise to a text that parses to the same command again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line = zarn::trim_copy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto command = zarn::app::parse_local_command(line);
  if (!command) return 0;
  const std::string wire = zarn::app::serialize_local_command(*command);
  auto again = zarn::app::parse_local_command(wire);
  if (!again || *again != *command || zarn::app::serialize_local_command(*again) != wire) std::abort();
  (void)zarn::app::to_app_event(std::move(*command));
  return 0;
}
