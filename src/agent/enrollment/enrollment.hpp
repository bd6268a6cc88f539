#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/config/args.hpp"
#include "agent/config/config.hpp"
#include "common/net/http_client.hpp"
#include "agent/enrollment/enrollment_protocol.hpp"
#include "agent/enrollment/enrollment_sources.hpp"
#include "agent/events/agent_reporter.hpp"
#include "agent/events/enrollment_types.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn::agent {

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
