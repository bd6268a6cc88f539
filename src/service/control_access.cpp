#include "service/control_access.hpp"

namespace zarn::service {
namespace {

bool is_runtime_user(uid_t peer_uid, uid_t service_uid) { return peer_uid == 0 || peer_uid == service_uid; }

bool is_session_user(uid_t peer_uid, std::optional<uid_t> active_session_uid) {
  return active_session_uid && *active_session_uid == peer_uid;
}

}  // namespace

bool peer_may_send(std::string_view command_type, uid_t peer_uid, uid_t service_uid,
                   std::optional<uid_t> active_session_uid) {
  if (is_runtime_user(peer_uid, service_uid)) return true;
  if (command_type == "query-state") return true;
  return is_session_user(peer_uid, active_session_uid) &&
         (command_type == "set-pause" || command_type == "request-reconnect");
}

bool peer_sees_full_state(uid_t peer_uid, uid_t service_uid, std::optional<uid_t> active_session_uid) {
  return is_runtime_user(peer_uid, service_uid) || is_session_user(peer_uid, active_session_uid);
}

ServiceRuntimeSnapshot redacted_state(ServiceRuntimeSnapshot snapshot) {
  snapshot.active_session_id.reset();
  snapshot.last_status_message.reset();
  snapshot.last_log_message.reset();
  snapshot.recent_logs.clear();
  snapshot.log_seq = 0;
  return snapshot;
}

}  // namespace zarn::service
