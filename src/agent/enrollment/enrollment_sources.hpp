#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/config/args.hpp"
#include "common/result.hpp"

namespace zarn::agent {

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

}  // namespace zarn::agent
