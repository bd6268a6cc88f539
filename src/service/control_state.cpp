#include "service/control_state.hpp"
#include "common/overloaded.hpp"

#include <mutex>

namespace zarn::service {

ServiceControlResponse handle_service_control_command(const ServiceControlCommand& command,
                                                      const ServiceControlState& state) {
  return std::visit(
      Overloaded{
          [&](const QueryStateCommand&) -> ServiceControlResponse {
            ServiceRuntimeSnapshot copy = state.snapshot->copy();
            copy.paused = state.pause->load();
            return StateResponse{std::move(copy)};
          },
          [&](const SetPauseCommand& c) -> ServiceControlResponse {
            state.pause->store(c.paused);
            ServiceRuntimeSnapshot copy = state.snapshot->with_lock([&](ServiceRuntimeSnapshot& s) {
              s.paused = c.paused;
              return s;
            });
            return StateResponse{std::move(copy)};
          },
          [&](const RequestReconnectCommand&) -> ServiceControlResponse {
            state.reconnect_counter->fetch_add(1);
            if (state.reconnect) state.reconnect->store(true);
            return AckResponse{};
          },
          [&](const StopCommand&) -> ServiceControlResponse {
            state.stop->store(true);
            return AckResponse{};
          },
          [&](const WorkerSyncCommand&) -> ServiceControlResponse {
            return WorkerControlResponse{state.pause->load(), state.reconnect_counter->load()};
          },
          [&](const ReportStateCommand& c) -> ServiceControlResponse {
            state.snapshot->with_lock([&](ServiceRuntimeSnapshot& s) {
              bool paused = s.paused;
              s = c.state;
              s.paused = paused;
            });
            return AckResponse{};
          },
      },
      command);
}

}  // namespace zarn::service
