#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarn::agent {

inline constexpr const char* kActionAddRegistration = "add-registration";
inline constexpr const char* kActionAlreadyRegistered = "already-registered";

// The control plane's answer to an enrollment preview: what redeeming the token would do.
struct EnrollmentPreflight {
  std::string action;
  bool installation_found = false;
  bool already_registered = false;
  std::uint64_t existing_registration_count = 0;
  std::string requested_tenant_id;
  std::string requested_tenant_name;
  std::optional<std::string> requested_customer_org_id;
  std::optional<std::string> requested_customer_org_name;

  bool operator==(const EnrollmentPreflight&) const = default;
};

}  // namespace zarn::agent
