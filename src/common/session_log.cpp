#include "common/session_log.hpp"

#include "common/log.hpp"

namespace zarn {

void emit(const SessionLogSink& sink, std::string_view text) {
  static const auto logger = log::get(log::kTransport);
  logger->info("{}", text);
  if (sink && *sink) {
    try {
      (*sink)(text);
    } catch (...) {
      // A reporting problem never stops a session.
    }
  }
}

}  // namespace zarn
