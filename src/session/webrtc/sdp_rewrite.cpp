/*
 * Reads and edits SDP text line by line, without a full parser: each entry point splits the text
 * into lines, then matches attribute prefixes. choose_h264_payload_type and media_ids read the
 * technician's offer. rewrite_answer groups webrtcbin's answer into a session part plus one block
 * per m= line, edits the video and application blocks in place, and joins the lines back with
 * CRLF. The helpers in the anonymous namespace parse "a=<attr>:<number> <rest>" attributes and
 * compare parameter names case-insensitively.
 */
#include "session/webrtc/sdp_rewrite.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>

namespace zarn::session::webrtc {
namespace {

// Accepts both LF and CRLF endings: each line is cut at '\n' and a trailing '\r' is dropped, so
// "v=0\r\no=-\r\n" gives {"v=0", "o=-"}. The views point into the caller's text.
std::vector<std::string_view> split_lines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    sdp.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because passing a negative char to std::tolower is undefined.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal number that fits in 32 bits: "96" gives 96, while "96a", "
  // 96" and "4294967296" give nullopt.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// "a=<attr>:<pt> <rest>" -> (pt, rest)
std::optional<std::pair<std::uint32_t, std::string_view>> payload_attribute(std::string_view line,
                                                                            std::string_view prefix) {
  // Example: "a=rtpmap:96 H264/90000" with prefix "a=rtpmap:" gives (96, "H264/90000"). A line
  // with no space after the number, or with a non-numeric number, gives nullopt.
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto pt = parse_u32(line.substr(0, space));
  if (!pt) return std::nullopt;
  return std::make_pair(*pt, line.substr(space + 1));
}

// Substring search on the lower-cased parameters, so order and case do not matter:
// "Profile-Level-Id=42E01F;packetization-mode=1" matches, while a 42001f profile or
// packetization-mode=0 does not.
bool is_constrained_baseline_pm1(std::string_view fmtp) {
  std::string params = lower(fmtp);
  return params.find("profile-level-id=42e01f") != std::string::npos &&
         params.find("packetization-mode=1") != std::string::npos;
}

// Keeps the first occurrence of each parameter name, compared case-insensitively, and drops empty
// parameters: "a=fmtp:96 a=1;A=2;;b=3" becomes "a=fmtp:96 a=1;b=3". A line without a space is
// returned unchanged.
std::string dedupe_fmtp(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::string(line);
  std::string out(line.substr(0, space + 1));
  std::string_view params = line.substr(space + 1);
  std::set<std::string> seen;
  bool first = true;
  while (true) {
    auto end = params.find(';');
    std::string_view param = params.substr(0, end);
    std::string key = lower(param.substr(0, param.find('=')));
    if (!param.empty() && seen.insert(key).second) {
      if (!first) out += ';';
      out += param;
      first = false;
    }
    if (end == std::string_view::npos) break;
    params.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

int choose_h264_payload_type(std::string_view offer_sdp) {
  std::vector<std::uint32_t> h264;
  std::map<std::uint32_t, std::string> fmtp;
  // Collects, in offer order, the payload types whose rtpmap names H264 at 90 kHz, and each fmtp
  // line by payload type; a later fmtp line for the same type replaces the earlier one.
  for (std::string_view line : split_lines(offer_sdp)) {
    if (auto map = payload_attribute(line, "a=rtpmap:")) {
      if (lower(map->second).starts_with("h264/90000")) h264.push_back(map->first);
    } else if (auto params = payload_attribute(line, "a=fmtp:")) {
      fmtp[params->first] = std::string(params->second);
    }
  }
  std::optional<int> first;
  for (std::uint32_t pt : h264) {
    // A payload type with no fmtp line reads as empty parameters here, so it is skipped.
    if (!is_constrained_baseline_pm1(fmtp[pt])) continue;
    // Example: with 102 (42001f), 108 and 125 (both 42e01f, mode 1) offered, 108 matches first but
    // 125 is returned; with only 102 and 108 offered, 108 is returned.
    if (pt == 125) return 125;
    if (!first) first = static_cast<int>(pt);
  }
  // When no payload type qualifies, including an offer without H.264, the result is 125, the value
  // the payloaders start with.
  return first.value_or(125);
}

std::vector<std::string> rtpmap_lines(std::string_view sdp) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(sdp)) {
    if (line.starts_with("a=rtpmap:")) out.emplace_back(line);
  }
  return out;
}

// One entry per m= line, in order, so an index here equals an SDP media line index. A section
// without a=mid keeps an empty string, and an a=mid before the first m= line is ignored.
std::vector<std::string> media_ids(std::string_view sdp) {
  std::vector<std::string> mids;
  bool in_media = false;
  for (std::string_view line : split_lines(sdp)) {
    if (line.starts_with("m=")) {
      mids.emplace_back();
      in_media = true;
    } else if (in_media && line.starts_with("a=mid:")) {
      mids.back() = std::string(line.substr(6));
    }
  }
  return mids;
}

std::string rewrite_answer(std::string_view answer_sdp, const std::map<std::uint32_t, std::uint32_t>& display_by_ssrc,
                           std::size_t max_message_size) {
  // Split into the session part and media sections so each section can be edited as a whole.
  std::vector<std::vector<std::string>> sections(1);
  // sections[0] collects the session-level lines; each m= line opens a new section, so sections[s]
  // holds media line s - 1.
  for (std::string_view line : split_lines(answer_sdp)) {
    if (line.starts_with("m=")) sections.emplace_back();
    sections.back().emplace_back(line);
  }
  for (std::size_t s = 1; s < sections.size(); ++s) {
    auto& lines = sections[s];
    if (lines.front().starts_with("m=video")) {
      std::optional<std::uint32_t> display;
      // The last a=ssrc line whose ssrc belongs to a known sender decides the display. Without
      // one, only the fmtp dedupe below applies to the section.
      for (const auto& line : lines) {
        if (auto ssrc = payload_attribute(line, "a=ssrc:")) {
          if (auto it = display_by_ssrc.find(ssrc->first); it != display_by_ssrc.end()) display = it->second;
        }
      }
      for (auto& line : lines) {
        if (line.starts_with("a=fmtp:")) line = dedupe_fmtp(line);
        if (!display) continue;
        // For display 2 this gives "display-2 screen-2", so "a=msid:x y" becomes "a=msid:display-2
        // screen-2" and "a=ssrc:1234 msid:x y" becomes "a=ssrc:1234 msid:display-2 screen-2".
        // Other a=ssrc lines, such as cname, stay as they are.
        std::string msid = "display-" + std::to_string(*display) + " screen-" + std::to_string(*display);
        if (auto ssrc = payload_attribute(line, "a=ssrc:"); ssrc && ssrc->second.starts_with("msid:")) {
          line = "a=ssrc:" + std::to_string(ssrc->first) + " msid:" + msid;
        } else if (line.starts_with("a=msid:")) {
          line = "a=msid:" + msid;
        }
      }
    } else if (lines.front().starts_with("m=application")) {
      // Any max-message-size already present is removed first, so the section carries exactly one.
      // It goes right after a=sctp-port or, if there is no such line, at the end of the section.
      std::erase_if(lines, [](const std::string& line) { return line.starts_with("a=max-message-size:"); });
      auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("a=sctp-port:"); });
      std::string attribute = "a=max-message-size:" + std::to_string(max_message_size);
      if (at == lines.end()) {
        lines.push_back(std::move(attribute));
      } else {
        lines.insert(at + 1, std::move(attribute));
      }
    }
  }
  // Every line, the last one included, ends in CRLF.
  std::string out;
  for (const auto& section : sections) {
    for (const auto& line : section) {
      out += line;
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace zarn::session::webrtc
