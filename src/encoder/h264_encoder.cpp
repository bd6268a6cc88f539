/*
 * Wraps an OpenH264 encoder. create builds the library object and configures it for the display
 * size up front. encode crops a BGRA frame and converts it into member I420 buffers, and
 * encode_picture reconfigures whenever the picture size differs from the configured one, then
 * encodes. The first configuration initialises the library; later ones push new parameters and
 * force an IDR. Output NAL units are gathered into one member buffer that each encode overwrites,
 * which is why returned spans last only until the next call.
 */
#include "encoder/h264_encoder.hpp"

#include <algorithm>
#include <string>

#include <wels/codec_api.h>

#include "common/log.hpp"
#include "encoder/bgra_to_i420.hpp"

namespace zarn::encoder {
namespace {

// Used as both the target and the cap of the single spatial layer, with bitrate rate control.
constexpr int kBitrate = 8'000'000;
constexpr float kFrameRate = 30.0F;

Error library_error(const char* operation, int code) {
  return Error(std::string("OpenH264 ") + operation + " returned " + std::to_string(code));
}

// Starts from the library's defaults, so fields not set here keep their values. uiIntraPeriod 0
// leaves IDRs to force_intra and to size changes.
SEncParamExt parameters_for(ISVCEncoder& library, std::uint32_t width, std::uint32_t height) {
  SEncParamExt param{};
  library.GetDefaultParams(&param);
  param.iUsageType = SCREEN_CONTENT_REAL_TIME;
  param.iPicWidth = static_cast<int>(width);
  param.iPicHeight = static_cast<int>(height);
  param.iTargetBitrate = kBitrate;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = kFrameRate;
  param.iTemporalLayerNum = 1;
  param.iSpatialLayerNum = 1;
  SSpatialLayerConfig& layer = param.sSpatialLayers[0];
  layer.iVideoWidth = static_cast<int>(width);
  layer.iVideoHeight = static_cast<int>(height);
  layer.fFrameRate = kFrameRate;
  layer.iSpatialBitrate = kBitrate;
  layer.iMaxSpatialBitrate = kBitrate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  param.iComplexityMode = LOW_COMPLEXITY;
  param.uiIntraPeriod = 0;
  param.eSpsPpsIdStrategy = CONSTANT_ID;
  param.bEnableFrameSkip = false;
  param.iMaxQp = 51;
  param.iMinQp = 0;
  param.bEnableLongTermReference = false;
  param.iLtrMarkPeriod = 30;
  param.iMultipleThreadIdc = 0;
  param.iLoopFilterDisableIdc = 0;
  param.bEnableDenoise = false;
  param.bEnableBackgroundDetection = false;
  param.bEnableAdaptiveQuant = false;
  param.bEnableSceneChangeDetect = true;
  return param;
}

}  // namespace

void H264Encoder::LibraryDeleter::operator()(ISVCEncoder* encoder) const {
  encoder->Uninitialize();  // harmless when never initialised
  WelsDestroySVCEncoder(encoder);
}

Result<H264Encoder> H264Encoder::create(std::uint32_t width, std::uint32_t height) {
  // Rounds down after the check, so 3x3 becomes 2x2 and 1921x1081 becomes 1920x1080.
  if (width < 2 || height < 2) return fail("H.264 dimensions must be at least 2x2");
  width &= ~1U;
  height &= ~1U;
  ISVCEncoder* raw = nullptr;
  const int rc = WelsCreateSVCEncoder(&raw);
  if (rc != 0 || raw == nullptr) {
    return fail(library_error("WelsCreateSVCEncoder", rc).context("Failed to initialize OpenH264 encoder"));
  }
  LibraryHandle library(raw);
  log::get(log::kEncoder)->info("OpenH264 encoder initialized for {}x{}", width, height);
  // width_ and height_ keep the created size for the encoder's lifetime; larger frames are cropped
  // to it in encode.
  H264Encoder encoder(std::move(library), width, height);
  // A size the library refuses is left for the first frame, which reports why.
  (void)encoder.configure_for(width, height);
  return encoder;
}

H264Encoder::H264Encoder(LibraryHandle library, std::uint32_t width, std::uint32_t height)
    : library_(std::move(library)), width_(width), height_(height) {}

H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

void H264Encoder::force_intra() { library_->ForceIntraFrame(true); }

Result<std::span<const std::uint8_t>> H264Encoder::encode(const BgraFrameView& frame) {
  // Crops to the smaller of the frame and encoder sizes, then to even. A 1921x1080 frame on a
  // 1920x1080 encoder encodes 1920x1080, and a 1366x767 frame encodes 1366x766.
  const std::uint32_t width = std::min(frame.width, width_) & ~1U;
  const std::uint32_t height = std::min(frame.height, height_) & ~1U;
  // Uses the shared pool and reuses y_, u_ and v_, so frames of one size allocate nothing. A short
  // buffer or stride fails here, before the library is called.
  if (Status converted = bgra_to_i420_strided_into(frame.data, width, height, frame.stride, y_, u_, v_); !converted) {
    return std::move(converted).error();
  }
  return encode_i420(I420View{y_, u_, v_, width, height});
}

Result<std::span<const std::uint8_t>> H264Encoder::encode_i420(const I420View& picture) {
  const std::size_t w = picture.width;
  const std::size_t h = picture.height;
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0) return fail("I420 dimensions must be positive and even");
  // Planes may be longer than needed. Only the leading w*h luma bytes and quarter-size chroma
  // bytes are read.
  if (picture.y.size() < w * h || picture.u.size() < (w / 2) * (h / 2) || picture.v.size() < (w / 2) * (h / 2)) {
    return fail("I420 planes are shorter than their dimensions");
  }
  if (Status encoded = encode_picture(picture); !encoded) {
    return std::move(encoded).error().context("OpenH264 encode failed");
  }
  return std::span<const std::uint8_t>(bitstream_);
}

Status H264Encoder::configure_for(std::uint32_t width, std::uint32_t height) {
  // Either orientation of 3840x2160 passes. 4096x2160 fails on the long side, and 2560x2560 fails
  // on the short side.
  if (std::max(width, height) > kMaxEncodeLongSide || std::min(width, height) > kMaxEncodeShortSide) {
    return fail("Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
  }
  SEncParamExt param = parameters_for(*library_, width, height);
  // When InitializeExt fails, initialised_ stays false and the next frame tries initialisation
  // again.
  if (!initialised_) {
    // Quiet from the start: the library otherwise prints its own warnings on stderr during
    // initialisation, outside our log. Set again after initialisation, where it is documented.
    int quiet = WELS_LOG_QUIET;
    library_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    if (const int rc = library_->InitializeExt(&param); rc != cmResultSuccess) {
      return fail(library_error("InitializeExt", rc));
    }
    initialised_ = true;
    int trace_level = WELS_LOG_QUIET;
    library_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
    int format = videoFormatI420;
    // Sets the input format to I420 to match the pictures encode_picture passes.
    library_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  } else {
    // Changes the size of an already initialised encoder. The forced IDR makes the stream at the
    // new size start with a key frame.
    if (const int rc = library_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &param); rc != cmResultSuccess) {
      return fail(library_error("SetOption(SVC_ENCODE_PARAM_EXT)", rc));
    }
    library_->ForceIntraFrame(true);
  }
  // Recorded only on success, so a failed configure keeps the old size and the next frame at the
  // new size retries.
  configured_width_ = width;
  configured_height_ = height;
  return {};
}

Status H264Encoder::encode_picture(const I420View& picture) {
  // Also covers a failed configure in create: the first frame tries again and reports the reason.
  if (!initialised_ || picture.width != configured_width_ || picture.height != configured_height_) {
    if (Status configured = configure_for(picture.width, picture.height); !configured) return configured;
  }
  SSourcePicture source{};
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = static_cast<int>(picture.width);
  source.iPicHeight = static_cast<int>(picture.height);
  // Strides equal the plane widths because the planes are tightly packed, as bgra_to_i420 produces
  // them.
  source.iStride[0] = static_cast<int>(picture.width);
  source.iStride[1] = static_cast<int>(picture.width / 2);
  source.iStride[2] = static_cast<int>(picture.width / 2);
  // The library takes non-const plane pointers but only reads them.
  source.pData[0] = const_cast<unsigned char*>(picture.y.data());
  source.pData[1] = const_cast<unsigned char*>(picture.u.data());
  source.pData[2] = const_cast<unsigned char*>(picture.v.data());
  source.uiTimeStamp = 0;

  SFrameBSInfo info{};
  if (const int rc = library_->EncodeFrame(&source, &info); rc != cmResultSuccess) {
    return fail(library_error("EncodeFrame", rc));
  }
  // Cleared only after EncodeFrame succeeds. A skipped frame leaves the buffer empty, which
  // encode_i420 returns as an empty span.
  bitstream_.clear();
  if (info.eFrameType == videoFrameTypeSkip) return {};
  for (int layer_index = 0; layer_index < info.iLayerNum; ++layer_index) {
    const SLayerBSInfo& layer = info.sLayerInfo[layer_index];
    std::size_t layer_bytes = 0;
    // A layer's NAL units lie back to back in pBsBuf, so their summed lengths give the layer's
    // byte count. Layers are appended in order to form one access unit.
    for (int nal = 0; nal < layer.iNalCount; ++nal) layer_bytes += static_cast<std::size_t>(layer.pNalLengthInByte[nal]);
    bitstream_.insert(bitstream_.end(), layer.pBsBuf, layer.pBsBuf + layer_bytes);
  }
  return {};
}

}  // namespace zarn::encoder
