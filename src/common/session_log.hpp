#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace zarn {

// Where a technician session's transport lines go besides the process log. Shared by every
// task of one session; the session orchestration creates it, callers may hold none.
using SessionLogSink = std::shared_ptr<const std::function<void(std::string_view)>>;

// Writes `text` to the process log at info level under session_core::transport_webrtc, then
// passes it to `sink` when there is one. Never fails.
void emit(const SessionLogSink& sink, std::string_view text);

}  // namespace zarn
