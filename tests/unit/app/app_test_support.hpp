#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "agent/config/config.hpp"
#include "app/app_state.hpp"
#include "app/effects.hpp"

namespace zarn::app::test {

using namespace std::chrono_literals;

// A point on an invented timeline: transitions get their time from here, never from a clock.
struct Timeline {
  AppTime now{Instant{} + std::chrono::hours(1),
              std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000), 19'675};

  AppTime advance(std::chrono::milliseconds by) {
    now.steady += by;
    now.wall += by;
    return now;
  }
  AppTime next_day() {
    ++now.local_day;
    return now;
  }
};

inline agent::AgentConfig enrolled_config(const std::string& device_id = "d1") {
  agent::AgentConfig config;
  config.installation_id = "inst_1";
  config.host_instance_id = "host_1";
  config.server_url = "https://cp.example";
  config.device_name = "pc";
  agent::AgentRegistrationConfig registration;
  registration.device_id = device_id;
  registration.api_key = "k";
  config.registrations.push_back(registration);
  config.device_id = device_id;
  config.api_key = "k";
  return config;
}

inline const std::string& last_log(const AppState& state) { return state.logs.back().message; }

template <class E>
bool has_effect(const Effects& effects) {
  for (const auto& e : effects) {
    if (std::holds_alternative<E>(e)) return true;
  }
  return false;
}

}  // namespace zarn::app::test
