#pragma once

#include "agent/args.hpp"
#include "common/async_runtime.hpp"

namespace zarn::agent {

// The managed-worker mode on the runtime created by the entry point; prints its failure.
void run_managed_worker_mode(AsyncRuntime& runtime, const Args& args);

// Lets the enrollment-token resolution ask the background service whether it is running.
void install_service_running_probe();

}  // namespace zarn::agent
