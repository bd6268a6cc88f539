/*
 * Runs the agent's enrollment against the server. One request body is built from the stored
 * configuration, or from fresh identifiers and the host name, and posted to the preflight
 * endpoint. After that the code either reuses a matching local registration or posts the same body
 * to the redeem endpoint. post_enrollment is the shared HTTP step, and the RequestTexts table
 * chooses each error's wording. A redeemed reply becomes a new AgentConfig, which is saved; only
 * after the save is the staged enrollment cleared and Enrolled emitted. preview_enrollment runs
 * the preflight alone and reports nothing.
 */
#include "agent/enrollment/enrollment.hpp"

#include <utility>

#include "agent/enrollment/launch_enrollment.hpp"
#include "common/clock.hpp"
#include "common/try.hpp"

namespace zarn::agent {
namespace {

namespace asio = boost::asio;

// The texts of one request's failures; the preflight and the redeem differ only in wording.
struct RequestTexts {
  // Appended to server_url directly, with no separator added.
  const char* path;
  const char* read_failed;
  // Used for any non-success status, whatever the body holds.
  const char* rejected;  // followed by " (<status>): <body>"
  const char* bad_format;
};
constexpr RequestTexts kPreflightTexts{"/api/public/enroll/preflight", "Failed to read server preflight response",
                                       "Server rejected enrollment preflight", "Unexpected preflight response format"};
constexpr RequestTexts kRedeemTexts{"/api/public/enroll/redeem", "Failed to read server response",
                                    "Server rejected enrollment", "Unexpected server response format"};
constexpr const char* kUnreachable = "Could not reach the server. Check the URL and your network.";

// POSTs `body` and returns the reply body of a successful status, with the table's errors.
asio::awaitable<Result<std::string>> post_enrollment(const std::string& server_url, const Json& body, const RequestTexts& texts,
                                                     asio::any_io_executor blocking) {
  // The transfer runs on the `blocking` executor, so this coroutine's own executor is not held up
  // by the request.
  net::HttpClient client(std::move(blocking));
  net::HttpRequest request;
  request.method = "POST";
  request.url = server_url + texts.path;
  request.json_body = to_compact_json(body);
  auto sent = client.send(std::move(request));
  auto response = co_await std::move(sent);
  // Every transport failure gets the same user-facing context, whatever its cause.
  if (!response) co_return std::move(response).error().context(kUnreachable);
  // The status first: a proxy's error page in Latin-1 is still a rejection, not a read failure.
  if (!response->success())
    co_return fail(std::string(texts.rejected) + " (" + response->status_text() + "): " + response->body);
  // A success status whose body could not be read still fails, with the request's read-failure
  // wording.
  if (response->body_error) co_return response->body_error->context(texts.read_failed);
  co_return std::move(response->body);
}

struct EnrollmentIdentity {
  std::string installation_id;
  std::string host_instance_id;
  std::string device_name;
};

// The prefix, an underscore and the current wall-clock time in nanoseconds as a decimal count,
// giving for example "inst_" followed by the digits.
std::string new_identity(std::string_view prefix) {
  return std::string(prefix) + "_" + std::to_string(unix_nanos(system_clock().system_now()));
}

// Each field is chosen on its own. A stored configuration with an installation id but an empty
// host id keeps the first and gets a fresh second. Fresh identifiers are not saved here, so two
// calls without a stored configuration send different ids.
EnrollmentIdentity identity_for(const std::optional<AgentConfig>& stored) {
  EnrollmentIdentity identity;
  identity.installation_id = stored && !stored->installation_id.empty() ? stored->installation_id : new_identity("inst");
  identity.host_instance_id = stored && !stored->host_instance_id.empty() ? stored->host_instance_id : new_identity("host");
  identity.device_name = stored && !stored->device_name.empty() ? stored->device_name : detect_device_name();
  return identity;
}

// Returns the first usable registration for the tenant. The pointer points into `stored` and is
// valid only while `stored` lives and is not changed.
const AgentRegistrationConfig* find_local_registration(const std::optional<AgentConfig>& stored, std::string_view tenant_id) {
  if (!stored) return nullptr;
  for (const AgentRegistrationConfig& registration : stored->registrations) {
    if (registration.usable() && registration.tenant_id == tenant_id) return &registration;
  }
  return nullptr;
}

// The identifiers and device name come from the server's reply, not from the locally built
// identity. Precondition: `response.registrations` is non-empty, because front() is read for the
// top-level device id and API key.
AgentConfig config_from_response(const EnrollmentResponse& response, const std::string& server_url) {
  AgentConfig config;
  config.installation_id = response.installation_id;
  config.host_instance_id = response.host_instance_id;
  config.server_url = server_url;
  config.device_name = response.device_name;
  for (const auto& registration : response.registrations) config.registrations.push_back(to_registration_config(registration));
  config.device_id = config.registrations.front().device_id;
  config.api_key = config.registrations.front().api_key;
  return normalize(std::move(config));
}

}  // namespace

// Errors from post_enrollment arrive with their own context; only a reply that does not parse as a
// preflight gets the bad-format wording.
asio::awaitable<Result<EnrollmentPreflight>> preview_enrollment_with_body(std::string server_url, Json body,
                                                                          asio::any_io_executor blocking) {
  auto posted = post_enrollment(server_url, body, kPreflightTexts, std::move(blocking));
  ZARN_CO_TRY(auto text, co_await std::move(posted));
  auto preflight = parse_enrollment_preflight(text);
  if (!preflight) co_return std::move(preflight).error().context(kPreflightTexts.bad_format);
  co_return std::move(*preflight);
}

// Uses the same identity rules as enroll, so the server sees the same body that enroll would send
// for an unchanged stored configuration.
asio::awaitable<Result<EnrollmentPreflight>> preview_enrollment(std::string server_url, std::string token, Args args,
                                                                asio::any_io_executor blocking) {
  EnrollmentIdentity identity = identity_for(load_config(args));
  Json body = enrollment_request_body(token, identity.installation_id, identity.host_instance_id, identity.device_name);
  auto preview = preview_enrollment_with_body(std::move(server_url), std::move(body), std::move(blocking));
  co_return co_await std::move(preview);
}

asio::awaitable<Result<AgentConfig>> enroll(std::string server_url, std::string token, Args args, AgentReporter reporter,
                                            asio::any_io_executor blocking) {
  emit(reporter, events::Log{"Contacting " + server_url});
  std::optional<AgentConfig> stored = load_config(args);
  EnrollmentIdentity identity = identity_for(stored);
  emit(reporter, events::Log{"Detected device name: " + identity.device_name});
  Json body = enrollment_request_body(token, identity.installation_id, identity.host_instance_id, identity.device_name);

  // Copies are passed because server_url and body are sent again for the redeem.
  auto preview = preview_enrollment_with_body(server_url, body, blocking);
  ZARN_CO_TRY(auto preflight, co_await std::move(preview));
  emit(reporter,
       events::Log{"Enrollment mode: " + preflight.action + " for tenant " + preflight.requested_tenant_name});

  // Either the flag or the action string alone selects reuse, so the token is not redeemed a
  // second time.
  if (preflight.already_registered || preflight.action == kActionAlreadyRegistered) {
    // find_local_registration returns null when `stored` is empty, so `*stored` below is reached
    // only when a configuration exists.
    if (find_local_registration(stored, preflight.requested_tenant_id) == nullptr) {
      co_return fail("Enrollment token was already redeemed, but this device has no local registration for " +
                     preflight.requested_tenant_name +
                     ". Please issue a new enrollment token from the technician console.");
    }
    emit(reporter, events::Status{preflight.requested_tenant_name + " is already connected to this machine"});
    emit(reporter, events::Log{"Reusing existing registration for tenant " + preflight.requested_tenant_name +
                               " without redeeming the token again"});
    // Clearing happens before Enrolled is emitted, so a reused registration also consumes the
    // staged token.
    clear_launch_enrollment_file(args);
    emit(reporter, events::Enrolled{*stored});
    co_return std::move(*stored);
  }

  auto redeem = post_enrollment(server_url, body, kRedeemTexts, blocking);
  ZARN_CO_TRY(auto text, co_await std::move(redeem));
  auto response = parse_enrollment_response(text);
  if (!response) co_return std::move(response).error().context(kRedeemTexts.bad_format);
  // Checked here because config_from_response reads the first registration.
  if (response->registrations.empty()) co_return fail("Enrollment returned no registrations");

  AgentConfig config = config_from_response(*response, server_url);
  // The save comes before the clear. If saving fails, the staged enrollment stays in place and no
  // Enrolled event is emitted.
  if (auto saved = save_config(args, config); !saved) co_return std::move(saved).error();
  clear_launch_enrollment_file(args);
  emit(reporter, events::Enrolled{config});
  co_return config;
}

}  // namespace zarn::agent
