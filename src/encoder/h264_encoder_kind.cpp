/*
 * Implements H264EncoderKind::create with the OpenH264 software encoder as its only backend. It
 * builds an H264Encoder, logs the choice to the encoder log and the session sink, and returns an
 * adapter that forwards encode and force_intra to it.
 */
#include "encoder/h264_encoder_kind.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "encoder/h264_encoder.hpp"

namespace zarn::encoder {
namespace {

class OpenH264Backend final : public H264EncoderKind {
 public:
  explicit OpenH264Backend(H264Encoder encoder) : encoder_(std::move(encoder)) {}
  std::string_view backend_name() const override { return "openh264"; }
  Result<std::span<const std::uint8_t>> encode(const BgraFrameView& frame) override { return encoder_.encode(frame); }
  void force_intra() override { encoder_.force_intra(); }

 private:
  H264Encoder encoder_;
};

}  // namespace

Result<std::unique_ptr<H264EncoderKind>> H264EncoderKind::create(std::uint32_t width, std::uint32_t height,
                                                                 const SessionLogSink& sink) {
  Result<H264Encoder> encoder = H264Encoder::create(width, height);
  // A creation failure, such as a size below 2x2, is passed through unchanged, and nothing is
  // logged or emitted.
  if (!encoder) return std::move(encoder).error();
  // The logged size is the requested one, before rounding down to even.
  log::get(log::kEncoder)->info("H264EncoderKind: using OpenH264 software for {}x{}", width, height);
  emit(sink, fmt::format("Using OpenH264 software encoder for {}x{}", width, height));
  return std::unique_ptr<H264EncoderKind>(std::make_unique<OpenH264Backend>(std::move(*encoder)));
}

}  // namespace zarn::encoder
