#pragma once

#include <string>

#include "agent/config/config.hpp"

namespace zarn::agent {

// How a registration is named in log lines: tenant name, else device label, else device id.
inline std::string registration_label(const AgentRegistrationConfig& registration) {
  if (!registration.tenant_name.empty()) return registration.tenant_name;
  if (!registration.device_label.empty()) return registration.device_label;
  return registration.device_id;
}

}  // namespace zarn::agent
