/*
 * Tests the enrollment JSON exchange: parsing the preflight reply with defaults for optional keys,
 * and parsing the enrollment response, whose checked keys are all required. It also converts a
 * returned registration into the stored config form and builds the request body.
 */
#include <gtest/gtest.h>

#include "agent/enrollment/enrollment.hpp"

namespace zarn::agent {
namespace {

TEST(EnrollmentPreflightParsing, DefaultsForAbsentKeys) {
  auto minimal = parse_enrollment_preflight(R"({"action":"enroll"})");
  ASSERT_TRUE(minimal.ok()) << minimal.error().render();
  // Absent keys default to false, false, 0, empty tenant strings and no customer org values.
  EXPECT_EQ(*minimal, (EnrollmentPreflight{"enroll", false, false, 0, "", "", std::nullopt, std::nullopt}));

  auto full = parse_enrollment_preflight(
      R"({"action":"add-registration","installationFound":true,"alreadyRegistered":false,"existingRegistrationCount":2,)"
      R"("requestedTenantId":"t1","requestedTenantName":"Tenant One","requestedCustomerOrgId":null,"requestedCustomerOrgName":"Org"})");
  ASSERT_TRUE(full.ok()) << full.error().render();
  EXPECT_EQ(*full, (EnrollmentPreflight{"add-registration", true, false, 2, "t1", "Tenant One", std::nullopt, "Org"}));
}

TEST(EnrollmentPreflightParsing, RejectsWrongShapes) {
  for (const char* bad : {R"({})", R"({"action":7})", R"({"action":"x","existingRegistrationCount":-1})",
                          R"({"action":"x","existingRegistrationCount":1.5})", R"({"action":"x","alreadyRegistered":"yes"})",
                          R"({"action":"x","requestedTenantName":null})", R"([])", "<html>", ""}) {
    EXPECT_FALSE(parse_enrollment_preflight(bad).ok()) << bad;
  }
}

constexpr const char* kRegistration =
    R"({"registrationId":"reg_1","tenantId":"t1","tenantName":"Tenant","customerOrgId":"o1","customerOrgName":null,)"
    R"("deviceId":"dev_1","apiKey":"key","deviceLabel":"desk","state":"active","addedAt":"2026-01-01T00:00:00Z"})";

TEST(EnrollmentResponseParsing, ConvertsRegistrationsFieldByField) {
  std::string text = std::string(R"({"action":"enroll","installationId":"inst_1","hostInstanceId":"host_1","deviceName":"desk",)") +
                     R"("registrations":[)" + kRegistration + "]}";
  auto response = parse_enrollment_response(text);
  ASSERT_TRUE(response.ok()) << response.error().render();
  ASSERT_EQ(response->registrations.size(), 1U);
  AgentRegistrationConfig config = to_registration_config(response->registrations[0]);
  EXPECT_EQ(config.registration_id, "reg_1");
  EXPECT_EQ(config.tenant_id, "t1");
  EXPECT_EQ(config.tenant_name, "Tenant");
  EXPECT_EQ(config.customer_org_id, "o1");
  // A null customerOrgName becomes the empty string in the stored registration.
  EXPECT_EQ(config.customer_org_name, "");
  EXPECT_EQ(config.device_id, "dev_1");
  EXPECT_EQ(config.api_key, "key");
  EXPECT_EQ(config.state, "active");
  EXPECT_EQ(config.device_label, "desk");
}

TEST(EnrollmentResponseParsing, EveryRequiredKeyIsRequired) {
  // Each pass rebuilds a complete reply and erases one key, so a failure names exactly the key
  // whose absence was wrongly accepted.
  for (const char* key : {"action", "installationId", "hostInstanceId", "deviceName", "registrations"}) {
    Json reply = Json::object();
    reply["action"] = "enroll";
    reply["installationId"] = "i";
    reply["hostInstanceId"] = "h";
    reply["deviceName"] = "d";
    reply["registrations"] = Json::array();
    reply.erase(key);
    EXPECT_FALSE(parse_enrollment_response(to_compact_json(reply)).ok()) << key;
  }
  // The surrounding reply stays complete on each pass, so the only fault is the one registration
  // key erased.
  for (const char* key : {"registrationId", "tenantId", "tenantName", "customerOrgId", "deviceId", "apiKey", "deviceLabel",
                          "state", "addedAt"}) {
    Json registration = Json::parse(kRegistration);
    registration.erase(key);
    Json reply = {{"action", "enroll"}, {"installationId", "i"}, {"hostInstanceId", "h"}, {"deviceName", "d"},
                  {"registrations", Json::array({registration})}};
    EXPECT_FALSE(parse_enrollment_response(to_compact_json(reply)).ok()) << key;
  }
}

TEST(EnrollmentRequestBody, CarriesTheIdentityAndDeviceName) {
  // The device name fills both deviceLabel and deviceName, and devicePlatform is always "linux".
  EXPECT_EQ(to_compact_json(enrollment_request_body("tok", "inst_1", "host_2", "desk")),
            R"({"tokenValue":"tok","installationId":"inst_1","hostInstanceId":"host_2","devicePlatform":"linux",)"
            R"("deviceLabel":"desk","deviceName":"desk"})");
}

}  // namespace
}  // namespace zarn::agent
