#include "common/env.hpp"

#include <cstdint>
#include <cstdlib>

namespace zarn {

std::shared_mutex& environment_mutex() {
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
    text = value;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  while (i < bytes.size()) {
    unsigned char c = data[i];
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) { length = 2; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { length = 3; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { length = 4; min = 0x10000; }
    bool valid = length > 0 && i + length <= bytes.size();
    std::uint32_t code = length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (data[i + k] & 0x3Fu);
    }
    valid = valid && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      // Skip the continuation bytes of a broken sequence as one replacement.
      while (i < bytes.size() && (data[i] & 0xC0) == 0x80) ++i;
    }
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
