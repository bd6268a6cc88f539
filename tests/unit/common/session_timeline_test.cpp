/*
 * Checks that SessionTimeline logs each stage once on the transport logger. Stages are timed from
 * the session start until an offer arrives, and from the first offer after that. The fixture
 * raises that logger to debug, restores it afterwards and keeps only captured lines with the
 * timeline prefix.
 */
#include "common/session_timeline.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "common/log.hpp"
#include "support/log_capture.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

class SessionTimelineTest : public ::testing::Test {
 protected:
  SessionTimelineTest() : logger_(log::get(log::kTransport)), level_(logger_->level()) {
    logger_->set_level(spdlog::level::debug);
  }
  ~SessionTimelineTest() override { logger_->set_level(level_); }

  std::vector<std::string> timeline_lines() const {
    std::vector<std::string> out;
    for (auto& line : capture_.lines()) {
      // rfind from position 0 matches only when the prefix starts the line.
      if (line.rfind("Session timeline: ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
  test::LogCapture capture_{log::kTransport};
  ManualClock clock_;
};

TEST_F(SessionTimelineTest, EachStageIsLoggedOnceAgainstTheOfferOrTheSessionStart) {
  SessionTimeline timeline(clock_);
  clock_.advance(40ms);
  timeline.stamp(SessionStage::EncoderInitialised, 0);
  clock_.advance(10ms);
  const auto offer_arrived = clock_.steady_now();
  clock_.advance(5ms);  // the session was still setting up
  // The offer carries its arrival time, 5 ms before the session takes it up; later stages are
  // measured from that arrival, so the answer lands at 20 + 5 = 25 ms.
  timeline.offer_received(offer_arrived);
  clock_.advance(20ms);
  timeline.stamp(SessionStage::AnswerSent);
  timeline.stamp(SessionStage::AnswerSent);  // a renegotiation's answer
  timeline.stamp(SessionStage::FirstSamplePushed, 1);
  // Per-display stages are deduplicated per display: display 1 and display 0 each log once, in
  // first-stamp order.
  timeline.stamp(SessionStage::FirstSamplePushed, 0);
  timeline.stamp(SessionStage::FirstSamplePushed, 1);
  clock_.advance(100ms);
  timeline.offer_received(clock_.steady_now());  // a later offer does not restart the timeline
  // Measured from the first offer: 25 + 100 = 125 ms.
  timeline.stamp(SessionStage::DtlsConnected);

  const std::vector<std::string> expected{
      "Session timeline: encoder initialised (display 0) 40 ms after the session start, before the offer",
      "Session timeline: offer received +0 ms after the offer",
      "Session timeline: offer taken up by the session +5 ms after the offer",
      "Session timeline: answer sent +25 ms after the offer",
      "Session timeline: first sample pushed (display 1) +25 ms after the offer",
      "Session timeline: first sample pushed (display 0) +25 ms after the offer",
      "Session timeline: DTLS connected +125 ms after the offer",
  };
  EXPECT_EQ(timeline_lines(), expected);
}

}  // namespace
}  // namespace zarn
