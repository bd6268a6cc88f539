/*
 * Decodes PNG bytes into a top-to-bottom RGBA buffer through libpng's simplified read API,
 * returning an empty WindowIcon for empty, unreadable or oversized input; the built-in icon is the
 * linked-in asset array run through the same decoder.
 */
#include "icon/window_icon.hpp"

#include <png.h>

#include <cstddef>

namespace zarn::icon::assets {
extern const unsigned char host_agent_icon_png[];
extern const std::size_t host_agent_icon_png_size;
}  // namespace zarn::icon::assets

namespace zarn::icon {
namespace {

constexpr std::uint32_t kMaxIconSide = 4096;

// png_image holds libpng state between begin and finish; free it on every path.
class PngImage {
 public:
  PngImage() {
    // The simplified API needs the version set and the rest zeroed before begin_read.
    image_.version = PNG_IMAGE_VERSION;
  }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  ~PngImage() { png_image_free(&image_); }
  png_image* get() { return &image_; }

 private:
  png_image image_{};
};

}  // namespace

WindowIcon decode_window_icon(std::span<const std::uint8_t> png) {
  if (png.empty()) return {};
  PngImage image;
  if (png_image_begin_read_from_memory(image.get(), png.data(), png.size()) == 0) return {};
  // Begin reads only the header, so the size is checked before any pixel buffer exists; the 4096
  // cap bounds it at 64 MiB.
  if (image.get()->width == 0 || image.get()->height == 0 || image.get()->width > kMaxIconSide ||
      image.get()->height > kMaxIconSide) {
    return {};
  }
  image.get()->format = PNG_FORMAT_RGBA;
  WindowIcon icon;
  icon.rgba.resize(PNG_IMAGE_SIZE(*image.get()));
  // Row stride 0 means packed rows of width * 4 bytes, matching the size PNG_IMAGE_SIZE gave.
  if (png_image_finish_read(image.get(), nullptr, icon.rgba.data(), 0, nullptr) == 0) return {};
  icon.width = image.get()->width;
  icon.height = image.get()->height;
  return icon;
}

WindowIcon host_agent_window_icon() {
  return decode_window_icon(std::span<const std::uint8_t>(assets::host_agent_icon_png, assets::host_agent_icon_png_size));
}

}  // namespace zarn::icon
