#include "support/png_fixtures.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <stdexcept>

namespace zarn::test {
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

bool write_all(png_structp png, png_infop info, const PngLayout& layout, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(layout.palette.data()),
                 static_cast<int>(layout.palette.size() / 3));
  }
  if (!layout.palette_alpha.empty()) {
    png_set_tRNS(png, info, layout.palette_alpha.data(), static_cast<int>(layout.palette_alpha.size()), nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::vector<std::uint8_t> write_png(const PngLayout& layout) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append, no_flush);
  std::size_t row_bytes = layout.rows.size() / layout.height;
  std::vector<png_bytep> rows(layout.height);
  std::vector<std::uint8_t> copy = layout.rows;
  for (std::uint32_t y = 0; y < layout.height; ++y) rows[y] = copy.data() + y * row_bytes;
  bool ok = write_all(png, info, layout, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("test PNG could not be written");
  return out;
}

std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put_u32(out, 13);
  std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R'};
  put_u32(chunk, width);
  put_u32(chunk, height);
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  return out;
}

}  // namespace zarn::test
