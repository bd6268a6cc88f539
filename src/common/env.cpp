/*
 * Guards the process environment with one shared mutex and supplies the UTF-8 helpers. Writers
 * take the mutex exclusively around setenv/unsetenv. env_var copies a value under the shared lock
 * and releases it before validating, so validation never runs while locked. decode_utf8_scalar is
 * the single decoder: is_valid_utf8 walks it to the end, and lossy_utf8 keeps the original bytes
 * of each decoded sequence and puts U+FFFD in place of each failure.
 */
#include "common/env.hpp"

#include <cstdint>
#include <cstdlib>

namespace zarn {

std::shared_mutex& environment_mutex() {
  // A function-local static, so the mutex exists before its first caller whatever the static
  // initialisation order.
  static std::shared_mutex mutex;
  return mutex;
}

void set_env_var(const char* name, const std::string& value) {
  std::unique_lock lock(environment_mutex());
  ::setenv(name, value.c_str(), 1);
}

void unset_env_var(const char* name) {
  std::unique_lock lock(environment_mutex());
  ::unsetenv(name);
}

std::optional<std::string> env_var(const char* name) {
  std::string text;
  {
    auto lock = lock_environment_for_reading();
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied before the lock drops, because a later setenv may move the storage the pointer refers
    // to.
    text = value;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<char32_t> decode_utf8_scalar(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A lead byte that announces more bytes than remain is a truncated sequence, e.g. 0xE2 as the
  // last byte.
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // The smallest value each length may encode. For example, C0 80 decodes to 0, which is below
  // 0x80, so it is rejected as overlong.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  i += length;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!decode_utf8_scalar(text, i)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (decode_utf8_scalar(bytes, i)) {
      out.append(bytes.substr(start, i - start));
      continue;
    }
    out += "\xEF\xBF\xBD";
    // Advances at least one byte, so a lone bad byte such as 0xFF still makes progress.
    ++i;
    // Skip the continuation bytes of a broken sequence as one replacement.
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::string trim_copy(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace zarn
