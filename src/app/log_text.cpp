#include "app/log_text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "common/env.hpp"

namespace zarn::app {
namespace {

// C.UTF-8 carries the Unicode case tables whatever the process locale is.
locale_t unicode_ctype() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const locale_t locale = unicode_ctype();
  if (locale == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
}

}  // namespace

std::string to_lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto c = decode_utf8_scalar(text, i)) {
      encode(lower(*c), out);
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

bool matches_filter(std::string_view filter, std::string_view text) {
  if (filter.empty()) return true;
  return to_lower_utf8(text).find(to_lower_utf8(filter)) != std::string::npos;
}

std::vector<std::string> logs_as_text(const std::deque<LogEntry>& logs, std::string_view filter) {
  std::vector<std::string> lines;
  for (const LogEntry& entry : logs) {
    if (!matches_filter(filter, entry.message)) continue;
    lines.push_back(entry.error() ? "[ERROR] " + entry.message : entry.message);
  }
  return lines;
}

}  // namespace zarn::app
