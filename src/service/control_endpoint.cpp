#include "service/control_endpoint.hpp"

#include <charconv>

#include "common/env.hpp"

namespace zarn::service {

std::uint16_t service_control_port() {
  auto text = env_var("ZARN_SERVICE_CONTROL_PORT");
  if (!text) return kServiceControlPort;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
  if (ec != std::errc() || end != text->data() + text->size() || port == 0) return kServiceControlPort;
  return port;
}

}  // namespace zarn::service
