#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "common/clock.hpp"
#include "common/mutex.hpp"

namespace zarn {

// The stages between a technician's offer and the first picture, in the order they usually come.
enum class SessionStage : std::uint8_t {
  CaptureReady,     // the session's setup, usually before the offer
  IceServersReady,
  PeerCreated,
  OfferReceived,  // by the agent's control-plane connection
  OfferTaken,     // by the session, once it was set up
  OfferParsed,
  RemoteDescriptionSet,
  AnswerCreated,
  AnswerSent,
  FirstLocalCandidate,
  IceConnected,
  DtlsConnected,
  FirstCapture,        // per display
  EncoderInitialised,  // per display
  FirstIdrEncoded,     // per display
  FirstSamplePushed,   // per display
};

std::string_view session_stage_name(SessionStage stage);

// Where a session's start-up time goes: each stage is logged once, at debug level, with its time
// since the offer ("Session timeline: answer sent +12 ms after the offer"); a stage reached before
// the offer is logged against the session start. Shared by the session's threads.
class SessionTimeline {
 public:
  explicit SessionTimeline(const Clock& clock = system_clock());

  // The offer starts the timeline at `at`, when it reached the agent (it may have waited while
  // the session was setting up); later offers (renegotiation) do not move it.
  void offer_received(std::chrono::steady_clock::time_point at);
  // Logs the first occurrence of `stage` (for `display` when given); later ones are ignored.
  void stamp(SessionStage stage, std::optional<std::uint32_t> display = std::nullopt);

 private:
  void stamp_at(SessionStage stage, std::optional<std::uint32_t> display, std::chrono::steady_clock::time_point now);

  const Clock& clock_;
  const std::chrono::steady_clock::time_point started_;
  Mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> offer_ ZARN_GUARDED_BY(mutex_);
  std::set<std::pair<SessionStage, std::int64_t>> stamped_ ZARN_GUARDED_BY(mutex_);
};

// Stamps through a timeline the caller may not have.
inline void stamp(const std::shared_ptr<SessionTimeline>& timeline, SessionStage stage,
                  std::optional<std::uint32_t> display = std::nullopt) {
  if (timeline) timeline->stamp(stage, display);
}

}  // namespace zarn
