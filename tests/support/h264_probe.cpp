#include "support/h264_probe.hpp"

#include <stdexcept>

#include <wels/codec_api.h>

namespace zarn::test {

std::vector<int> nal_types(std::span<const std::uint8_t> annex_b) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < annex_b.size(); ++i) {
    if (annex_b[i] == 0 && annex_b[i + 1] == 0 && annex_b[i + 2] == 1) {
      types.push_back(annex_b[i + 3] & 0x1F);
      i += 3;
    }
  }
  return types;
}

bool is_idr(std::span<const std::uint8_t> annex_b) {
  for (int type : nal_types(annex_b)) {
    if (type == 5) return true;
  }
  return false;
}

H264TestDecoder::H264TestDecoder() {
  if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) throw std::runtime_error("WelsCreateDecoder failed");
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder_->Initialize(&param) != 0) throw std::runtime_error("decoder Initialize failed");
}

H264TestDecoder::~H264TestDecoder() {
  decoder_->Uninitialize();
  WelsDestroyDecoder(decoder_);
}

std::optional<DecodedPicture> H264TestDecoder::decode(std::span<const std::uint8_t> annex_b) {
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state =
      decoder_->DecodeFrameNoDelay(annex_b.data(), static_cast<int>(annex_b.size()), planes, &info);
  if (state != dsErrorFree || info.iBufferStatus != 1) return std::nullopt;
  DecodedPicture picture;
  picture.width = info.UsrData.sSystemBuffer.iWidth;
  picture.height = info.UsrData.sSystemBuffer.iHeight;
  const int stride = info.UsrData.sSystemBuffer.iStride[0];
  picture.y.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  for (int row = 0; row < picture.height; ++row) {
    const unsigned char* line = planes[0] + static_cast<std::ptrdiff_t>(row) * stride;
    picture.y.insert(picture.y.end(), line, line + picture.width);
  }
  return picture;
}

}  // namespace zarn::test
