#include "app/app_time.hpp"

#include <ctime>

namespace zarn::app {

std::int64_t local_day_of(std::chrono::system_clock::time_point wall) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    return std::chrono::floor<std::chrono::days>(wall.time_since_epoch()).count();
  }
  // tm_gmtoff shifts the instant into the local day.
  const auto shifted = std::chrono::floor<std::chrono::seconds>(wall.time_since_epoch()) +
                       std::chrono::seconds(local.tm_gmtoff);
  return std::chrono::floor<std::chrono::days>(shifted).count();
}

AppTime app_time_now(const Clock& clock) {
  const auto wall = clock.system_now();
  return AppTime{clock.steady_now(), wall, local_day_of(wall)};
}

}  // namespace zarn::app
