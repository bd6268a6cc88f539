/*
 * Translates between the enrollment wire JSON and the agent's types. It parses the preflight and
 * redeem replies, converts one reply registration into stored configuration, and builds the
 * request body that both endpoints receive. Each parser stops at the first missing or mistyped
 * field and returns that error. The preflight tolerates absent keys through defaults, while every
 * redeem registration field except customerOrgName is required.
 */
#include <utility>

#include "agent/enrollment/enrollment_protocol.hpp"
#include "common/try.hpp"

namespace zarn::agent {

// Only "action" is required. A key that is absent takes the default shown, but a key that is
// present with the wrong type still fails the parse.
Result<EnrollmentPreflight> parse_enrollment_preflight(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "enrollment preflight"));

  EnrollmentPreflight preflight;
  ZARN_TRY(preflight.action, object.string("action"));
  ZARN_TRY(preflight.installation_found, object.boolean_or("installationFound", false));
  ZARN_TRY(preflight.already_registered, object.boolean_or("alreadyRegistered", false));
  ZARN_TRY(preflight.existing_registration_count, object.integer_or<std::uint64_t>("existingRegistrationCount", 0));
  ZARN_TRY(preflight.requested_tenant_id, object.string_or("requestedTenantId", ""));
  ZARN_TRY(preflight.requested_tenant_name, object.string_or("requestedTenantName", ""));
  ZARN_TRY(preflight.requested_customer_org_id, object.optional_string("requestedCustomerOrgId"));
  ZARN_TRY(preflight.requested_customer_org_name, object.optional_string("requestedCustomerOrgName"));
  return preflight;
}

namespace {

Result<EnrollmentResponseRegistration> parse_registration(const Json& value) {
  ZARN_TRY(auto object, JsonObject::from(value, "enrollment registration"));
  EnrollmentResponseRegistration r;
  struct Field {
    const char* key;
    std::string* target;
  };
  // Pairs each required text key with the member it fills; the loop stops at the first key that is
  // absent or not a string.
  for (Field field : {Field{"registrationId", &r.registration_id}, Field{"tenantId", &r.tenant_id},
                      Field{"tenantName", &r.tenant_name}, Field{"customerOrgId", &r.customer_org_id},
                      Field{"deviceId", &r.device_id}, Field{"apiKey", &r.api_key},
                      Field{"deviceLabel", &r.device_label}, Field{"state", &r.state}, Field{"addedAt", &r.added_at}}) {
    ZARN_TRY(auto text, object.string(field.key));
    *field.target = std::move(text);
  }
  // When the key is absent, the value is left empty instead of the parse failing.
  ZARN_TRY(r.customer_org_name, object.optional_string("customerOrgName"));
  return r;
}

}  // namespace

Result<EnrollmentResponse> parse_enrollment_response(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "enrollment response"));

  EnrollmentResponse response;
  struct Field {
    const char* key;
    std::string* target;
  };
  for (Field field : {Field{"action", &response.action}, Field{"installationId", &response.installation_id},
                      Field{"hostInstanceId", &response.host_instance_id}, Field{"deviceName", &response.device_name}}) {
    ZARN_TRY(auto value, object.string(field.key));
    *field.target = std::move(value);
  }
  ZARN_TRY(auto registrations, object.array("registrations"));
  // One malformed element fails the whole reply. Registrations keep the server's array order,
  // which matters because the caller treats the first one as primary.
  for (const Json& item : *registrations) {
    ZARN_TRY(auto registration, parse_registration(item));
    response.registrations.push_back(std::move(registration));
  }
  return response;
}

// added_at is not carried over, and a missing customer org name becomes an empty string.
AgentRegistrationConfig to_registration_config(const EnrollmentResponseRegistration& r) {
  AgentRegistrationConfig config;
  config.registration_id = r.registration_id;
  config.tenant_id = r.tenant_id;
  config.tenant_name = r.tenant_name;
  config.customer_org_id = r.customer_org_id;
  config.customer_org_name = r.customer_org_name.value_or("");
  config.device_id = r.device_id;
  config.api_key = r.api_key;
  config.state = r.state;
  config.device_label = r.device_label;
  return config;
}

// The device name is sent under both deviceLabel and deviceName, and the platform is always
// "linux".
Json enrollment_request_body(std::string_view token, std::string_view installation_id, std::string_view host_instance_id,
                             std::string_view device_name) {
  Json body = Json::object();
  body["tokenValue"] = token;
  body["installationId"] = installation_id;
  body["hostInstanceId"] = host_instance_id;
  body["devicePlatform"] = "linux";
  body["deviceLabel"] = device_name;
  body["deviceName"] = device_name;
  return body;
}

}  // namespace zarn::agent
