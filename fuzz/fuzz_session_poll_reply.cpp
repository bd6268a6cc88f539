// Replies of the durable session-request poll.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/control_plane/session_poll.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = zarn::agent::parse_pending_session_requests(text);
  if (reply) (void)zarn::agent::pending_session_request_id(*reply);
  return 0;
}
