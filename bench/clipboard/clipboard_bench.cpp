// Clipboard image costs on synthetic pictures, with libpng's default settings (level 6,
// adaptive filters) as the baseline encoder measured in the same run.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "convert/bench_timing.hpp"
#include "clipboard/fingerprint.hpp"
#include "clipboard/png_codec.hpp"
#include "clipboard/transfer.hpp"

namespace {

using zarn::clipboard::RgbaImage;

// A desktop screenshot: a dark side panel, text-like dithered stripes, a smooth gradient.
RgbaImage screenshot(std::uint64_t width, std::uint64_t height) {
  // The buffer holds four bytes per pixel in R, G, B, A order with tightly packed rows. A
  // 1920x1080 picture therefore takes 8,294,400 bytes.
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  // The fixed seed makes every run draw the same picture, so sizes and times compare across runs.
  std::mt19937 random(1);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.bytes[(y * width + x) * 4];
      // Stripes cover the first 12 of every 40 rows within the first 200 of every 300 columns. For
      // example, y=45 and x=350 give 5 < 12 and 50 < 200, so that pixel is a stripe pixel. This
      // test runs first, so stripes also cross the side panel.
      if (y % 40 < 12 && x % 300 < 200) {
        std::uint8_t v = (random() & 1) != 0 ? 20 : 240;
        p[0] = p[1] = p[2] = v;
      } else if (x < 300) {
        p[0] = 40, p[1] = 44, p[2] = 52;
      } else {
        // The casts wrap above 255. At 1080p red only reaches 1919/8 = 239, but the 4K scene wraps
        // red from column 2048 and green from row 1280.
        p[0] = static_cast<std::uint8_t>(x / 8), p[1] = static_cast<std::uint8_t>(y / 5), p[2] = 200;
      }
      p[3] = 255;
    }
  }
  return image;
}

// A photograph stand-in: smooth colour with sensor-like noise.
RgbaImage photo(std::uint64_t width, std::uint64_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  std::mt19937 random(2);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.bytes[(y * width + x) * 4];
      // One noise value in -4..4 is shared by all three channels of the pixel.
      int noise = static_cast<int>(random() % 9) - 4;
      // Clamping before narrowing keeps edge pixels in range, so 0 - 4 becomes 0 instead of
      // wrapping to 252.
      p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / width) + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / height) + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(128 + noise, 0, 255));
      p[3] = 255;
    }
  }
  return image;
}

// This is the libpng write callback: each chunk is appended to the vector registered as the io
// pointer.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Output goes to memory, so there is nothing to flush.
void no_flush(png_structp) {}

bool write_default(png_structp png, png_infop info, const RgbaImage& image, png_bytepp rows) {
  // libpng errors longjmp back to this point, and the function then returns false.
  if (setjmp(png_jmpbuf(png))) return false;
  // The settings are 8 bits per channel RGBA, no interlace, and libpng's default compression and
  // filtering, which is the baseline the header describes.
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// libpng with its defaults: the baseline.
std::vector<std::uint8_t> encode_default(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, no_flush);
  std::vector<png_bytep> rows(image.height);
  for (std::uint64_t y = 0; y < image.height; ++y) {
    // Each row pointer starts width*4 bytes after the previous one. The const_cast is there only
    // because libpng's write API takes non-const rows.
    rows[y] = const_cast<png_bytep>(image.bytes.data() + y * image.width * 4);
  }
  write_default(png, info, image, rows.data());
  png_destroy_write_struct(&png, &info);
  return out;
}

void run_scene(const char* name, const RgbaImage& image) {
  // Images above four million pixels get 3 timed runs instead of 5. The 4K scene has 8,294,400
  // pixels; 1080p has 2,073,600.
  const int runs = image.width * image.height > 4'000'000 ? 3 : 5;
  std::vector<std::uint8_t> baseline_png;
  double baseline = zarn::bench::median_ms(runs, [&] { baseline_png = encode_default(image); });
  std::vector<std::uint8_t> png;
  double encode = zarn::bench::median_ms(runs, [&] { png = *zarn::clipboard::encode_png(image); });
  // The decode time is measured on our encoder's output, not the baseline's.
  double decode = zarn::bench::median_ms(runs, [&] { (void)zarn::clipboard::decode_png(png); });
  double hash = zarn::bench::median_ms(runs, [&] { (void)zarn::clipboard::fingerprint_image(image); });
  // One run splits the PNG into messages, serializes and reparses each one, and feeds it to a
  // fresh Receiver, so the time covers the whole round trip.
  double transfer = zarn::bench::median_ms(runs, [&] {
    zarn::clipboard::Receiver receiver;
    auto sequence = zarn::clipboard::messages("host-1", png, false, false);
    while (auto message = sequence.next()) {
      auto parsed = zarn::clipboard::parse_message(zarn::clipboard::serialize_message(*message));
      (void)receiver.receive(*parsed);
    }
  });
  // The x ratios are ours divided by the libpng baseline, so values below 1 mean faster or
  // smaller.
  std::printf("%-16s %5llux%-5llu baseline encode %8.1f ms %9zu B | encode %8.1f ms (x%.2f) %9zu B (x%.2f) | "
              "decode %7.1f ms | fingerprint %6.1f ms | transfer %7.1f ms\n",
              name, static_cast<unsigned long long>(image.width), static_cast<unsigned long long>(image.height),
              baseline, baseline_png.size(), encode, encode / baseline, png.size(),
              static_cast<double>(png.size()) / static_cast<double>(baseline_png.size()), decode, hash, transfer);
}

}  // namespace

int main() {
  run_scene("screenshot", screenshot(1920, 1080));
  run_scene("photo", photo(1920, 1080));
  run_scene("screenshot 4K", screenshot(3840, 2160));
  return 0;
}
