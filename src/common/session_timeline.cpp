/*
 * Logs each start-up stage of a session once, timed from the offer once it is known and from
 * construction before that. offer_received records the offer time once under the mutex and then
 * stamps both offer stages. stamp reads the clock and passes it to stamp_at, which records the
 * stage under the mutex and builds and writes the log line outside it.
 */
#include "common/session_timeline.hpp"

#include <string>

#include "common/log.hpp"

namespace zarn {

std::string_view session_stage_name(SessionStage stage) {
  switch (stage) {
    case SessionStage::CaptureReady:
      return "capture backends ready";
    case SessionStage::IceServersReady:
      return "ICE servers ready";
    case SessionStage::PeerCreated:
      return "peer created";
    case SessionStage::OfferReceived:
      return "offer received";
    case SessionStage::OfferTaken:
      return "offer taken up by the session";
    case SessionStage::OfferParsed:
      return "offer parsed";
    case SessionStage::RemoteDescriptionSet:
      return "remote description set";
    case SessionStage::AnswerCreated:
      return "answer created";
    case SessionStage::AnswerSent:
      return "answer sent";
    case SessionStage::FirstLocalCandidate:
      return "first local candidate";
    case SessionStage::IceConnected:
      return "ICE connected";
    case SessionStage::DtlsConnected:
      return "DTLS connected";
    case SessionStage::FirstCapture:
      return "first capture";
    case SessionStage::EncoderInitialised:
      return "encoder initialised";
    case SessionStage::FirstIdrEncoded:
      return "first IDR encoded";
    case SessionStage::FirstSamplePushed:
      return "first sample pushed";
  }
  // Reached only for a value that none of the named enumerators holds, such as one cast from a raw
  // byte.
  return "unknown stage";
}

SessionTimeline::SessionTimeline(const Clock& clock) : clock_(clock), started_(clock.steady_now()) {}

void SessionTimeline::offer_received(std::chrono::steady_clock::time_point at) {
  {
    MutexLock lock(mutex_);
    // A later offer returns here, so renegotiation neither moves the start nor stamps anything
    // again.
    if (offer_) return;
    offer_ = at;
  }
  stamp_at(SessionStage::OfferReceived, std::nullopt, at);
  // OfferReceived uses the given arrival time and OfferTaken uses the clock's current time, so the
  // gap between them is how long the offer waited.
  stamp(SessionStage::OfferTaken);
}

void SessionTimeline::stamp(SessionStage stage, std::optional<std::uint32_t> display) {
  stamp_at(stage, display, clock_.steady_now());
}

void SessionTimeline::stamp_at(SessionStage stage, std::optional<std::uint32_t> display,
                               std::chrono::steady_clock::time_point now) {
  static const auto logger = log::get(log::kTransport);
  std::optional<std::chrono::steady_clock::time_point> offer;
  {
    MutexLock lock(mutex_);
    // A stamp without a display is keyed -1, which no uint32 display can equal, so a stage without
    // a display and the same stage for display 0 stay distinct; emplace returns false on a repeat.
    if (!stamped_.emplace(stage, display ? static_cast<std::int64_t>(*display) : -1).second) return;
    offer = offer_;
  }
  std::string what(session_stage_name(stage));
  if (display) what += " (display " + std::to_string(*display) + ")";
  const auto since = [now](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
  };
  if (offer) {
    logger->debug("Session timeline: {} +{} ms after the offer", what, since(*offer));
  } else {
    logger->debug("Session timeline: {} {} ms after the session start, before the offer", what, since(started_));
  }
}

}  // namespace zarn
