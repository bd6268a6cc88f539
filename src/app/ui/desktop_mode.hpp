#pragma once

#include <memory>

#include "agent/config/args.hpp"
#include "agent/enrollment/enrollment.hpp"
#include "common/async_runtime.hpp"
#include "common/result.hpp"

namespace zarn::app {

// The desktop application on the entry point's runtime, until the window closes for good or
// the process is asked to end (SIGINT, SIGTERM). The application gets its own copy of `args`.
// Call try_forward_launch_to_existing_instance first. `service_running` as for
// agent::resolve_enrollment_token.
Status run_desktop_app(const agent::Args& args, std::shared_ptr<AsyncRuntime> runtime,
                       agent::ServiceRunningProbe service_running);

}  // namespace zarn::app
