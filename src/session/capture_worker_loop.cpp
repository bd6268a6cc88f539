#include "session/capture_worker_loop.hpp"

#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/log_throttle.hpp"
#include "session/capture_worker_stats.hpp"
#include "session/frame_send.hpp"
#include "session/keyframe.hpp"
#include "session/pacing.hpp"

namespace zarn::session {
namespace {

using std::chrono::steady_clock;

encoder::BgraFrameView view_of(const capture::CapturedFrame& frame) {
  return {frame.data, frame.width, frame.height, frame.stride};
}

std::string fingerprint_line(const capture::CapturedFrame& frame) {
  const FrameFingerprint print = fingerprint_frame(view_of(frame));
  const auto* tl = print.top_left_bgra;
  const auto* c = print.center_bgra;
  return fmt::format(
      "First frame captured ({}x{}, {} bytes) fingerprint: avg_luma={} dark_samples={}/{} "
      "top_left_bgra={:02x}{:02x}{:02x}{:02x} center_bgra={:02x}{:02x}{:02x}{:02x}",
      frame.width, frame.height, frame.data.size(), print.average_luma, print.dark_samples, print.samples, tl[0],
      tl[1], tl[2], tl[3], c[0], c[1], c[2], c[3]);
}

// Cursor updates never hold up capture: a full or closed queue drops them.
void forward_cursor_shape(const capture::CursorShapeInfo& shape, const OutboundTextSender& outbound) {
  std::string text;
  try {
    text = to_compact_json(capture::to_json(shape));
  } catch (const std::exception&) {
    return;  // not serialisable (e.g. invalid UTF-8): dropped
  }
  outbound(std::move(text));
}

class CaptureLoop {
 public:
  CaptureLoop(CaptureLoopInputs inputs, CaptureLoopTiming timing, std::unique_ptr<encoder::H264EncoderKind> encoder)
      : in_(std::move(inputs)),
        timing_(std::move(timing)),
        clock_(*timing_.clock),
        encoder_(std::move(encoder)),
        keepalive_deadline_(clock_.steady_now()),
        stats_(clock_.steady_now()) {}

  void run() {
    for (;;) {
      const auto pass_start = clock_.steady_now();
      const std::uint64_t active_display = in_.active_display->load(std::memory_order_relaxed);
      const PacingDecision pacing =
          decide_pacing(in_.display_index, active_display, in_.network_pressure->load(std::memory_order_relaxed));

      if (current_ && held_back_) {
        // Nothing new is captured for a track that is not live yet; once it is, the held frame
        // goes first.
        if (in_.track->accepting()) {
          send_current(pacing.effective);
          keepalive_deadline_ = clock_.steady_now() + pacing.base;
        }
      } else {
        capture_one();
        if (pending_) {
          send_pending(pacing);
        } else if (current_ && !held_back_ && clock_.steady_now() >= keepalive_deadline_) {
          resend_current(pacing);
        }
      }
      if (in_.outbound) {
        if (auto shape = in_.backend->cursor_shape_update()) forward_cursor_shape(*shape, in_.outbound);
      } else {
        (void)in_.backend->cursor_shape_update();
      }
      if (active_display != last_active_display_) {
        emit(in_.sink, role_change_line(in_.display_index, active_display));
        last_active_display_ = active_display;
      }
      if (const auto now = clock_.steady_now(); stats_.due(now)) {
        emit(in_.sink, stats_.report(in_.display_index, pacing.active, encoder_->backend_name(), send_, capture_, now));
      }
      if (!timing_.pause(pass_sleep(clock_.steady_now() - pass_start, pacing.effective))) return;
    }
  }

 private:
  void capture_one() {
    const auto start = clock_.steady_now();
    Result<capture::CapturedFrame> frame = in_.backend->capture_frame();
    capture_.capture.add(clock_.steady_now() - start);
    if (!frame) {
      ++capture_.capture_errors;
      if (EveryNth::once().admits(capture_.capture_errors)) {
        emit(in_.sink, fmt::format("First capture error (logged once): {}", frame.error().render()));
      }
      return;
    }
    ++capture_.captured;
    if (capture_.captured == 1) {
      stamp(in_.timeline, SessionStage::FirstCapture, in_.display_index);
      emit(in_.sink, fingerprint_line(*frame));
    }
    pending_ = std::move(*frame);
  }

  void send_pending(const PacingDecision& pacing) {
    if (current_) in_.backend->recycle_frame_buffer(std::move(current_->data));
    current_ = std::move(pending_);
    pending_.reset();
    send_current(pacing.effective);
    keepalive_deadline_ = clock_.steady_now() + pacing.base;
  }

  // An idle desktop sends no frames; re-sending the last one keeps the stream alive.
  void resend_current(const PacingDecision& pacing) {
    if (keepalive_announcement_.next()) {
      emit(in_.sink, fmt::format("Idle desktop keepalive enabled for display {} (~{} fps while active)",
                                 in_.display_index, keepalive_fps(pacing.base)));
    }
    const std::uint64_t sent_before = send_.frames_sent;
    send_current(pacing.base);
    if (send_.frames_sent > sent_before) ++capture_.keepalive_sends;
    keepalive_deadline_ = clock_.steady_now() + pacing.base;
  }

  void send_current(std::chrono::milliseconds fallback_duration) {
    // Until the track is negotiated an encoded frame would only be discarded.
    held_back_ = !in_.track->accepting();
    if (held_back_) {
      warm_up_encoder();
      return;
    }
    force_keyframe_if_needed(*encoder_, *in_.keyframe_request, send_.frames_since_keyframe, kKeyframeInterval,
                             in_.sink);
    encode_and_send_frame(fallback_duration, *encoder_, *in_.track, view_of(*current_), in_.sink, send_, clock_,
                          reached_);
  }

  // The first encode touches all of the encoder's working memory; at 1080p on a machine that
  // must fault it in from its host that took several hundred milliseconds. One throw-away encode
  // of the held frame, while the technician's peer is still connecting, takes that cost off the
  // first picture. The first frame sent is an IDR all the same (the keyframe counter starts due).
  void warm_up_encoder() {
    if (encoder_warmed_) return;
    encoder_warmed_ = true;
    (void)encoder_->encode(view_of(*current_));
  }

  CaptureLoopInputs in_;
  const std::function<void(SessionStage)> reached_ = [timeline = in_.timeline, display = in_.display_index](
                                                         SessionStage stage) { stamp(timeline, stage, display); };
  CaptureLoopTiming timing_;
  const Clock& clock_;
  std::unique_ptr<encoder::H264EncoderKind> encoder_;
  std::optional<capture::CapturedFrame> current_;
  bool held_back_ = false;  // the current frame was kept back for a track not yet accepting
  bool encoder_warmed_ = false;
  std::optional<capture::CapturedFrame> pending_;
  SendCounters send_;
  CaptureCounters capture_;
  steady_clock::time_point keepalive_deadline_;
  // No display has this index, so the first pass always logs the role.
  std::optional<std::uint64_t> last_active_display_;
  CaptureStatsWindow stats_;
  EveryNth keepalive_announcement_ = EveryNth::once();
};

}  // namespace

CaptureLoopTiming timing_until(const StopSignal& stop) {
  CaptureLoopTiming timing;
  timing.pause = [&stop, seen_wakes = std::uint64_t{0}](std::chrono::nanoseconds duration) mutable {
    if (duration <= std::chrono::nanoseconds::zero()) {
      std::this_thread::yield();
      return !stop.stop_requested();
    }
    return !stop.wait_for(duration, seen_wakes);
  };
  return timing;
}

Status run_capture_loop(CaptureLoopInputs inputs, CaptureLoopTiming timing) {
  inputs.backend->set_cursor_compositing(false);
  const capture::ScreenSize size = inputs.backend->screen_size();
  emit(inputs.sink, fmt::format("Starting capture loop for display {} ({}x{}, target=30fps, host_cursor=separate)",
                                inputs.display_index, size.width, size.height));
  auto encoder = timing.make_encoder(size.width, size.height, inputs.sink);
  if (!encoder) {
    emit(inputs.sink, fmt::format("ERROR H.264 encoder init: {}", encoder.error().render()));
    return std::move(encoder).error().context("Failed to initialize H.264 encoder");
  }
  stamp(inputs.timeline, SessionStage::EncoderInitialised, inputs.display_index);
  const std::string_view backend = (*encoder)->backend_name();
  emit(inputs.sink, fmt::format("H.264 encoder initialized successfully (backend={})", backend));
  emit(inputs.sink, fmt::format("Capture pacing selected: active_interval={}ms (backend={})", kActiveInterval.count(),
                                backend));
  CaptureLoop loop(std::move(inputs), std::move(timing), std::move(*encoder));
  loop.run();
  return {};
}

}  // namespace zarn::session
