#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "common/session_log.hpp"
#include "encoder/bgra_frame.hpp"

namespace zarn::encoder {

// The encoder backend of one display as the capture loop uses it. The Linux build has one
// backend, OpenH264 software encoding ("openh264"); the interface keeps the loop independent
// of it. Owned and used by one capture thread.
class H264EncoderKind {
 public:
  virtual ~H264EncoderKind() = default;

  // Creates the OpenH264 backend for width x height, logs it and reports it to the session log.
  static Result<std::unique_ptr<H264EncoderKind>> create(std::uint32_t width, std::uint32_t height,
                                                         const SessionLogSink& sink);

  // The backend's name for log lines.
  virtual std::string_view backend_name() const = 0;
  // One Annex B access unit (possibly empty), valid until the next call; see H264Encoder::encode.
  virtual Result<std::span<const std::uint8_t>> encode(const BgraFrameView& frame) = 0;
  // Makes the next encoded frame an IDR.
  virtual void force_intra() = 0;
};

}  // namespace zarn::encoder
