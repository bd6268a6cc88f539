/*
 * Encodes and decodes PNG files in memory through libpng and enforces the shared size limits.
 * libpng failures reach record_error, which saves the message and jumps back to the setjmp in
 * whichever small helper made the libpng call; that helper then returns false. decode_png rejects
 * oversized files and header dimensions before libpng allocates anything. It then converts every
 * pixel format to 8-bit RGBA and reads the rows into one contiguous buffer. encode_png points row
 * pointers into the caller's pixels and collects output through write_to_memory, which stops at 16
 * MiB.
 */
#include "clipboard/png_codec.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "clipboard/image_limits.hpp"
#include "common/try.hpp"

namespace zarn::clipboard {
namespace {

// libpng reports errors by longjmp. Every function below that calls into libpng sets its own
// jump target and owns nothing with a destructor, so a longjmp never skips C++ clean-up.

struct CodecMessage {
  char text[256] = {};
};

// Copies libpng's message, cut to 255 characters, into the CodecMessage given when the struct was
// created, then jumps away; it never returns to libpng.
void record_error(png_structp png, png_const_charp message) {
  auto* target = static_cast<CodecMessage*>(png_get_error_ptr(png));
  if (target != nullptr) std::snprintf(target->text, sizeof target->text, "%s", message);
  png_longjmp(png, 1);
}

void ignore_warning(png_structp /*png*/, png_const_charp /*message*/) {}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // offset never exceeds size, since it only grows by lengths that passed this check, so the
  // subtraction cannot wrap.
  if (length > reader->size - reader->offset) png_error(png, "PNG data ends unexpectedly");
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

struct MemoryWriter {
  std::vector<std::uint8_t>* out;
  bool too_large;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<MemoryWriter*>(png_get_io_ptr(png));
  // The same holds for the output: it never grows past kMaxPngBytes, so this subtraction cannot
  // wrap either.
  if (length > kMaxPngBytes - writer->out->size()) {
    writer->too_large = true;
    png_error(png, kImageTooLargeText);
  }
  // The jump happens outside the catch block, because longjmp out of a handler would leave the
  // exception object undestroyed.
  bool allocated = true;
  try {
    writer->out->insert(writer->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) png_error(png, "out of memory while encoding PNG");
}

void flush_memory(png_structp /*png*/) {}

// Owns one libpng read struct.
class PngReader {
 public:
  // Members are declared in initialisation order, so info_ is created from an already created
  // png_. The user limits refuse sides above 8192, and the chunk limit caps each chunk allocation
  // at the decoder memory limit.
  PngReader(std::span<const std::uint8_t> png)
      : reader_{png.data(), png.size(), 0},
        png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, record_error, ignore_warning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {
    if (png_ == nullptr) return;
    png_set_read_fn(png_, &reader_, read_from_memory);
    png_set_user_limits(png_, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(png_, kDecoderMemoryBytes);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool valid() const { return png_ != nullptr && info_ != nullptr; }
  // Falls back to a generic text when no message was recorded.
  std::string message() const { return message_.text[0] != 0 ? message_.text : "invalid PNG"; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  CodecMessage message_;
  MemoryReader reader_;
  png_structp png_;
  png_infop info_;
};

bool read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// Every colour type and depth becomes 8-bit RGBA; no gamma change, so pixel values stay as stored.
bool set_rgba8_transforms(png_structp png, png_infop info, png_size_t* row_bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Makes png_read_image return interlaced images as whole, de-interlaced rows.
  png_set_interlace_handling(png);
  // Updating info makes the row bytes describe the transformed output. A 100-pixel 16-bit grey
  // image then reports 400 bytes (four 8-bit channels), not 200.
  png_read_update_info(png, info);
  *row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool write_rgba(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::uint64_t> dimensions(std::uint64_t width, std::uint64_t height) {
  // The overflow test runs before the multiply, and a zero width skips it. Example: 8192 x 2048 is
  // exactly 16,777,216 pixels and passes, giving 67,108,864 bytes; 8192 x 2049 fails the pixel
  // limit.
  if (width != 0 && height > std::numeric_limits<std::uint64_t>::max() / width) return fail("Image dimensions overflow");
  std::uint64_t pixels = width * height;
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide || pixels > kMaxImagePixels) {
    return fail(kImageDimensionsText);
  }
  return pixels * 4;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  ZARN_TRY(auto byte_length, dimensions(image.width, image.height));
  if (image.bytes.size() != byte_length) return fail("Invalid clipboard pixel buffer");

  // Row y starts at y * width * 4 within image.bytes; the pointers alias the caller's buffer.
  std::vector<png_bytep> rows(image.height);
  for (std::uint64_t y = 0; y < image.height; ++y) {
    // libpng's row type is non-const although writing only reads the rows.
    rows[y] = const_cast<png_bytep>(image.bytes.data() + y * image.width * 4);
  }
  std::vector<std::uint8_t> out;
  MemoryWriter writer{&out, false};
  CodecMessage message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, record_error, ignore_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return fail("out of memory while encoding PNG");
  }
  png_set_write_fn(png, &writer, write_to_memory, flush_memory);
  bool written = write_rgba(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                            rows.data());
  // The struct is destroyed before either outcome is read. The size flag is tested first, so an
  // oversized result always reports the size text.
  png_destroy_write_struct(&png, &info);
  if (writer.too_large) return fail(kImageTooLargeText);
  if (!written) return fail(message.text[0] != 0 ? message.text : "PNG encoding failed");
  return out;
}

Result<PngHeader> read_png_header(std::span<const std::uint8_t> png) {
  // Signature, then the IHDR chunk: length 13, type, width, height (big-endian), ...
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::uint8_t kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // 24 bytes cover the signature, the IHDR length and type, and the two four-byte sides at offsets
  // 16 and 20.
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return fail("Not a PNG file");
  if (png.size() < 24 || std::memcmp(png.data() + 8, kIhdr, 8) != 0) return fail("PNG header is missing");
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  return PngHeader{be32(16), be32(20)};
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() > kMaxPngBytes) return fail(kImageTooLargeText);
  // The claimed size is judged from the header bytes before libpng reads any further.
  ZARN_TRY(auto header, read_png_header(png));
  ZARN_TRY(auto byte_length, dimensions(header.width, header.height));
  if (byte_length > kDecoderMemoryBytes) return fail("PNG decoding exceeds the memory limit");

  PngReader reader(png);
  if (!reader.valid()) return fail("out of memory while decoding PNG");
  if (!read_header(reader.png(), reader.info())) return fail(reader.message());
  RgbaImage image;
  image.width = png_get_image_width(reader.png(), reader.info());
  image.height = png_get_image_height(reader.png(), reader.info());
  // libpng's own parse must agree with the hand-read header, so the dimensions that passed the
  // limits are the ones decoded.
  if (image.width != header.width || image.height != header.height) return fail("inconsistent PNG header");

  png_size_t row_bytes = 0;
  if (!set_rgba8_transforms(reader.png(), reader.info(), &row_bytes)) return fail(reader.message());
  // Any other row width would not match the byte_length buffer sized below.
  if (row_bytes != image.width * 4) return fail("unsupported PNG pixel layout");

  image.bytes.resize(byte_length);
  std::vector<png_bytep> rows(image.height);
  // All rows point into one contiguous buffer of height * row_bytes bytes, which equals
  // byte_length after the check above.
  for (std::uint64_t y = 0; y < image.height; ++y) rows[y] = image.bytes.data() + y * row_bytes;
  if (!read_rows(reader.png(), rows.data())) return fail(reader.message());
  return image;
}

}  // namespace zarn::clipboard
