#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/agent_reporter.hpp"
#include "agent/args.hpp"
#include "agent/config.hpp"
#include "agent/enrollment_types.hpp"
#include "agent/http_client.hpp"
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

// --server-url, else ZARN_SERVER_URL, else the staged enrollment's URL, else the built-in URL.
std::string resolve_server_url(const Args& args);

// Answers whether the background service reports itself running; blocking. The entry point
// builds it from the service client. An error counts as "not running".
using ServiceRunningProbe = std::function<Result<bool>()>;

// --enrollment-token or ZARN_ENROLLMENT_TOKEN; without a stored configuration also the staged
// token, unless `service_running` says the background service runs (it owns the enrollment
// then). An empty probe means there is no service to ask.
std::optional<std::string> resolve_enrollment_token(const Args& args, const ServiceRunningProbe& service_running);

// The host name, trimmed; "linux-pc" when it is empty or unreadable.
std::string detect_device_name();
std::string device_name_from_host_name(std::optional<std::string_view> host_name);

// POST <server>/api/public/enroll/preflight. `blocking` runs the HTTP transfer.
boost::asio::awaitable<Result<EnrollmentPreflight>> preview_enrollment_with_body(std::string server_url, Json body,
                                                                                 boost::asio::any_io_executor blocking);
// Builds the body from the stored configuration and device name; emits nothing.
boost::asio::awaitable<Result<EnrollmentPreflight>> preview_enrollment(std::string server_url, std::string token, Args args,
                                                                       boost::asio::any_io_executor blocking);

// Preflight, then redeem (or reuse of a local registration), save and clearing of the staged
// enrollment. Returns the configuration now in force; a failure changes nothing on disk.
boost::asio::awaitable<Result<AgentConfig>> enroll(std::string server_url, std::string token, Args args,
                                                   AgentReporter reporter, boost::asio::any_io_executor blocking);

}  // namespace zarn::agent
