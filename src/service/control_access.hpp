#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "service/runtime_snapshot.hpp"

namespace zarn::service {

// The control port is reachable by every local account. Root and the runtime's own user may
// send anything. The user of the active local graphical session may do what its desktop
// application does: query, pause and ask for a reconnect. Any other account may only query.
bool peer_may_send(std::string_view command_type, uid_t peer_uid, uid_t service_uid,
                   std::optional<uid_t> active_session_uid);

// Whether `peer_uid` sees the whole state; everyone else gets redacted_state.
bool peer_sees_full_state(uid_t peer_uid, uid_t service_uid, std::optional<uid_t> active_session_uid);

// What any local account may know: whether the runtime runs, is paused and connected, and its
// counters; nothing about whom it serves (session ids, status and log lines, which name the
// server and the tenants).
ServiceRuntimeSnapshot redacted_state(ServiceRuntimeSnapshot snapshot);

}  // namespace zarn::service
