/*
 * Finds where a program image ends in an executable's bytes and installs that image at a
 * destination path. The install reads the whole source into memory and cuts off any appended
 * payload trailer. It writes the image to a hidden temporary file in the destination's directory,
 * sets mode 0755, then renames the file over the destination. Every failure after the temporary
 * file is created removes that file before returning the error with context.
 */
#include "service/runtime_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "common/env.hpp"

namespace zarn::service {
namespace {

constexpr std::string_view kEmbedMarker = "ZARNHOSTEMBED1";
constexpr std::uint64_t kTrailerSize = 8 + 14;

Error from_errc(const std::error_code& ec) { return Error(ec.message()); }

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// The trailer is the 8-byte little-endian payload length followed by the marker. A file shorter
// than the trailer, or one without the marker at its end, is all program image.
std::uint64_t program_image_length(std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  if (size < kTrailerSize || !bytes.ends_with(kEmbedMarker)) return size;
  std::uint64_t payload = 0;
  const auto* length_bytes = reinterpret_cast<const unsigned char*>(bytes.data() + size - kTrailerSize);
  // Reads the eight length bytes from highest to lowest. For example, bytes 10 00 00 00 00 00 00
  // 00 give 16, so a 1000-byte file has a 1000 - 22 - 16 = 962-byte image.
  for (int i = 7; i >= 0; --i) payload = (payload << 8) | length_bytes[i];
  // A length larger than the bytes before the trailer is treated as no trailer, and the whole file
  // is returned.
  if (payload > size - kTrailerSize) return size;
  return size - kTrailerSize - payload;
}

Status install_linux_runtime_copy(const std::filesystem::path& source, const std::filesystem::path& destination) {
  if (!destination.has_parent_path()) {
    return fail("Invalid Linux runtime destination " + destination.string());
  }
  const std::filesystem::path dir = destination.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(from_errc(ec).context("Failed to create " + dir.string()));

  std::ifstream in(source, std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) {
    return fail(Error(std::strerror(errno)).context("Failed to read Linux host-agent binary " + source.string()));
  }
  const std::string bytes = std::move(buffer).str();
  const std::uint64_t program_length = program_image_length(bytes);
  // Paths are compared element by element, without resolving links or dot elements. A trimmed
  // self-copy still goes through the temporary file, so the payload is cut in place.
  if (program_length == bytes.size() && same_components(source, destination)) return {};

  std::string name = destination.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "ZarnHostAgent-Linux";
  // Keeping the temporary file in the destination directory keeps the rename on one file system.
  // The process id keeps concurrent installers from sharing a name.
  const std::filesystem::path temporary = dir / ("." + name + ".installing-" + std::to_string(::getpid()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(program_length));
    if (out) out.flush();
    if (!out) {
      // errno is saved first because the remove call that follows may change it.
      int err = errno;
      std::filesystem::remove(temporary, ec);
      return fail(Error(std::strerror(err)).context("Failed to write " + temporary.string()));
    }
  }
  std::filesystem::permissions(temporary, std::filesystem::perms(0755), ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return fail(from_errc(ec).context("Failed to write " + temporary.string()));
  }
  std::filesystem::rename(temporary, destination, ec);
  if (ec) {
    // The error is built before the cleanup because the remove call reuses and overwrites ec.
    Error error = from_errc(ec).context("Failed to move " + temporary.string() + " into " + destination.string());
    std::filesystem::remove(temporary, ec);
    return fail(std::move(error));
  }
  return {};
}

}  // namespace zarn::service
