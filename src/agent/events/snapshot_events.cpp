/*
 * Folds application events into the service's runtime snapshot. A std::visit sends each event kind
 * to a lambda that changes only the fields that event concerns. The catch-all lambda ignores every
 * other kind. The daily session count goes through a saturating increment.
 */
#include "agent/events/snapshot_events.hpp"

#include <limits>
#include <variant>

#include "common/overloaded.hpp"

namespace zarn::agent {
namespace {

template <class Int>
Int saturating_increment(Int value) {
  // This stops at the type's maximum instead of wrapping: for a std::uint8_t, 254 becomes 255 and
  // 255 stays 255.
  return value == std::numeric_limits<Int>::max() ? value : value + 1;
}

}  // namespace

void apply_event_to_runtime_snapshot(service::ServiceRuntimeSnapshot& snapshot, const AppEvent& event, const Clock& clock) {
  std::visit(Overloaded{
                 [&](const events::Status& e) {
                   snapshot.last_status_message = e.text;
                   service::push_runtime_log(snapshot, e.text, false);
                 },
                 [&](const events::Log& e) { service::push_runtime_log(snapshot, e.text, false); },
                 [&](const events::Error& e) {
                   service::push_runtime_log(snapshot, e.text, true);
                   snapshot.last_status_message = e.text;
                 },
                 [&](const events::AgentRunning& e) {
                   snapshot.running = e.running;
                   // A stopped agent has no connection, no active session and no round-trip time,
                   // so all three are cleared together instead of showing stale values.
                   if (!e.running) {
                     snapshot.connection = service::ConnectionStatus::Disconnected;
                     snapshot.active_session_id.reset();
                     snapshot.last_rtt_ms.reset();
                   }
                 },
                 [&](const events::SessionStarted& e) {
                   snapshot.active_session_id = e.session_id;
                   snapshot.sessions_today = saturating_increment(snapshot.sessions_today);
                 },
                 [&](const events::SessionEnded& e) {
                   // The id is cleared only when the ending session is the active one, so a late
                   // end event for an earlier session leaves a newer session in place.
                   if (snapshot.active_session_id == e.session_id) snapshot.active_session_id.reset();
                 },
                 [&](const events::Connection& e) {
                   snapshot.connection = e.status;
                   // A round-trip time is kept only while connected; any other status drops it.
                   if (e.status != service::ConnectionStatus::Connected) snapshot.last_rtt_ms.reset();
                 },
                 [&](const events::Heartbeat& e) {
                   snapshot.last_rtt_ms = e.rtt_ms;
                   snapshot.last_heartbeat_unix_ms = unix_millis(clock.system_now());
                 },
                 [](const auto&) {},
             },
             event);
}

}  // namespace zarn::agent
