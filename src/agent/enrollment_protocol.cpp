/*
 * Parses the enrollment server's preflight and redeem JSON replies into the agent's types. It also
 * converts a reply registration into stored configuration and builds the request body, taking its
 * declarations from agent/enrollment.hpp. Every step checks its Result explicitly and returns the
 * first error unchanged, so a reply with a missing or mistyped required field produces no partial
 * value.
 */
#include <utility>

#include "agent/enrollment.hpp"

namespace zarn::agent {

Result<EnrollmentPreflight> parse_enrollment_preflight(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::move(json).error();
  auto object = JsonObject::from(*json, "enrollment preflight");
  if (!object) return std::move(object).error();

  EnrollmentPreflight preflight;
  // "action" is the only preflight key whose absence is an error.
  auto action = object->string("action");
  if (!action) return std::move(action).error();
  preflight.action = std::move(*action);
  // The "_or" readers supply the default only when the key is absent; a present value of the wrong
  // type still returns an error here.
  auto installation_found = object->boolean_or("installationFound", false);
  if (!installation_found) return std::move(installation_found).error();
  preflight.installation_found = *installation_found;
  auto already_registered = object->boolean_or("alreadyRegistered", false);
  if (!already_registered) return std::move(already_registered).error();
  preflight.already_registered = *already_registered;
  // The count is read as an unsigned 64-bit integer and defaults to 0.
  auto count = object->integer_or<std::uint64_t>("existingRegistrationCount", 0);
  if (!count) return std::move(count).error();
  preflight.existing_registration_count = *count;
  auto tenant_id = object->string_or("requestedTenantId", "");
  if (!tenant_id) return std::move(tenant_id).error();
  preflight.requested_tenant_id = std::move(*tenant_id);
  auto tenant_name = object->string_or("requestedTenantName", "");
  if (!tenant_name) return std::move(tenant_name).error();
  preflight.requested_tenant_name = std::move(*tenant_name);
  // Absence leaves an empty optional, but the read can still fail, and that failure aborts the
  // parse.
  auto org_id = object->optional_string("requestedCustomerOrgId");
  if (!org_id) return std::move(org_id).error();
  preflight.requested_customer_org_id = std::move(*org_id);
  auto org_name = object->optional_string("requestedCustomerOrgName");
  if (!org_name) return std::move(org_name).error();
  preflight.requested_customer_org_name = std::move(*org_name);
  return preflight;
}

namespace {

Result<EnrollmentResponseRegistration> parse_registration(const Json& value) {
  auto object = JsonObject::from(value, "enrollment registration");
  if (!object) return std::move(object).error();
  EnrollmentResponseRegistration r;
  struct Field {
    const char* key;
    std::string* target;
  };
  // Each listed key is required and must be a string. The loop writes through the member pointer
  // and returns at the first failure, leaving `r` partly filled but unused.
  for (Field field : {Field{"registrationId", &r.registration_id}, Field{"tenantId", &r.tenant_id},
                      Field{"tenantName", &r.tenant_name}, Field{"customerOrgId", &r.customer_org_id},
                      Field{"deviceId", &r.device_id}, Field{"apiKey", &r.api_key},
                      Field{"deviceLabel", &r.device_label}, Field{"state", &r.state}, Field{"addedAt", &r.added_at}}) {
    auto text = object->string(field.key);
    if (!text) return std::move(text).error();
    *field.target = std::move(*text);
  }
  // customerOrgName is the only optional registration field.
  auto org_name = object->optional_string("customerOrgName");
  if (!org_name) return std::move(org_name).error();
  r.customer_org_name = std::move(*org_name);
  return r;
}

}  // namespace

Result<EnrollmentResponse> parse_enrollment_response(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::move(json).error();
  auto object = JsonObject::from(*json, "enrollment response");
  if (!object) return std::move(object).error();

  EnrollmentResponse response;
  struct Field {
    const char* key;
    std::string* target;
  };
  for (Field field : {Field{"action", &response.action}, Field{"installationId", &response.installation_id},
                      Field{"hostInstanceId", &response.host_instance_id}, Field{"deviceName", &response.device_name}}) {
    auto value = object->string(field.key);
    if (!value) return std::move(value).error();
    *field.target = std::move(*value);
  }
  auto registrations = object->array("registrations");
  if (!registrations) return std::move(registrations).error();
  // Elements are parsed in array order, and the first bad element fails the whole reply, so
  // callers never see a partial registrations list.
  for (const Json& item : **registrations) {
    auto registration = parse_registration(item);
    if (!registration) return std::move(registration).error();
    response.registrations.push_back(std::move(*registration));
  }
  return response;
}

// added_at is dropped, and an absent customer org name becomes an empty string.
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

// Both endpoints receive this body. The device name is sent as both label and name, and the
// platform is always "linux".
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
