#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "encoder/bgra_frame.hpp"

class ISVCEncoder;

namespace zarn::encoder {

// The largest picture OpenH264 is asked to encode, in either orientation.
inline constexpr std::uint32_t kMaxEncodeLongSide = 3840;
inline constexpr std::uint32_t kMaxEncodeShortSide = 2160;

// OpenH264 software encoder for one display: screen-content mode, 8 Mbit/s, single slice, no
// periodic IDR (the caller forces them). The library is configured for the display's size when
// the encoder is created (a 1080p set-up costs tens of milliseconds, which the first frame of a
// session should not wait for) and reconfigured, with an IDR, whenever the encoded size changes.
//
// Owned and used by one capture thread; not thread-safe. Movable, not copyable.
class H264Encoder {
 public:
  // Fails below 2x2; odd sizes are rounded down to even.
  static Result<H264Encoder> create(std::uint32_t width, std::uint32_t height);

  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;
  ~H264Encoder();

  // Encodes one frame, cropped to the encoder's size when larger. Returns the Annex B access
  // unit (empty when the library skipped the frame); the bytes stay valid until the next call.
  // A failure leaves the encoder usable for the next frame.
  Result<std::span<const std::uint8_t>> encode(const BgraFrameView& frame);

  // Encodes an already converted picture (even dimensions); same result and lifetime as
  // encode(). For callers that convert themselves, e.g. to time the stages apart.
  Result<std::span<const std::uint8_t>> encode_i420(const I420View& picture);

  // Makes the next encoded frame an IDR.
  void force_intra();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  struct LibraryDeleter {
    void operator()(ISVCEncoder* encoder) const;
  };
  using LibraryHandle = std::unique_ptr<ISVCEncoder, LibraryDeleter>;

  H264Encoder(LibraryHandle library, std::uint32_t width, std::uint32_t height);
  Status configure_for(std::uint32_t width, std::uint32_t height);
  Status encode_picture(const I420View& picture);

  LibraryHandle library_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool initialised_ = false;
  std::uint32_t configured_width_ = 0;
  std::uint32_t configured_height_ = 0;
  std::vector<std::uint8_t> y_;
  std::vector<std::uint8_t> u_;
  std::vector<std::uint8_t> v_;
  std::vector<std::uint8_t> bitstream_;
};

}  // namespace zarn::encoder
