#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/config.hpp"
#include "agent/events/enrollment_types.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// One element of the redeem reply; `api_key` is a secret.
struct EnrollmentResponseRegistration {
  std::string registration_id;
  std::string tenant_id;
  std::string tenant_name;
  std::string customer_org_id;
  std::optional<std::string> customer_org_name;
  std::string device_id;
  std::string api_key;
  std::string device_label;
  std::string state;
  std::string added_at;
};

// The redeem reply: every registration of this installation, in server order.
struct EnrollmentResponse {
  std::string action;
  std::string installation_id;
  std::string host_instance_id;
  std::string device_name;
  std::vector<EnrollmentResponseRegistration> registrations;
};

Result<EnrollmentPreflight> parse_enrollment_preflight(std::string_view text);
Result<EnrollmentResponse> parse_enrollment_response(std::string_view text);
AgentRegistrationConfig to_registration_config(const EnrollmentResponseRegistration& registration);

// The preflight/redeem body. The token is a secret: the body is never logged.
Json enrollment_request_body(std::string_view token, std::string_view installation_id, std::string_view host_instance_id,
                             std::string_view device_name);

}  // namespace zarn::agent
