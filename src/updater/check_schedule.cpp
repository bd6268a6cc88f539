#include "updater/check_schedule.hpp"

namespace zarn::updater {

bool update_check_due(std::optional<std::chrono::steady_clock::time_point> last_check_at,
                      std::chrono::steady_clock::time_point now) {
  return !last_check_at || now - *last_check_at >= kUpdateCheckInterval;
}

}  // namespace zarn::updater
