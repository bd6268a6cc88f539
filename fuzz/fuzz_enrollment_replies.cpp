// Enrollment replies (preflight and redeem) and staged enrollment payloads; the first byte
// picks the parser so one corpus covers all three.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/enrollment/enrollment.hpp"
#include "agent/enrollment/launch_enrollment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)zarn::agent::parse_enrollment_preflight(text);
      break;
    case 1:
      if (auto response = zarn::agent::parse_enrollment_response(text)) {
        for (const auto& registration : response->registrations) (void)zarn::agent::to_registration_config(registration);
      }
      break;
    case 2:
      (void)zarn::agent::parse_launch_enrollment_file(text);
      break;
    default:
      if (text.size() >= zarn::agent::kEmbeddedTrailerBytes)
        (void)zarn::agent::locate_embedded_payload(text.size(), text.substr(text.size() - zarn::agent::kEmbeddedTrailerBytes));
      break;
  }
  return 0;
}
