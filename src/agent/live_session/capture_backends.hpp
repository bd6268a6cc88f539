#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "agent/events/agent_reporter.hpp"
#include "capture/capture_backend.hpp"
#include "common/result.hpp"

namespace zarn::agent {

struct CaptureBackends {
  // Only the displays that could be opened, in enumeration order.
  std::vector<capture::DisplayInfo> displays;
  std::vector<std::pair<std::uint32_t, std::unique_ptr<capture::CaptureBackend>>> backends;
};

// Attaches to the host's Xorg session and opens one capture backend per usable display.
// Blocking (X calls); run it on the blocking pool.
Result<CaptureBackends> initialize_capture_backends(const AgentReporter& reporter);

}  // namespace zarn::agent
