/*
 * Finds a staged enrollment, a server URL plus a one-time token, delivered alongside the agent
 * executable. It accepts three forms: a JSON payload appended to the executable and marked by a
 * fixed trailer, a token in the name of an enclosing ".app" directory, or a "*.zarnagent.json"
 * file beside the config or the executable. load_launch_enrollment_file tries these in order and
 * records the source path. clear_launch_enrollment_file repeats that lookup and deletes what it
 * found, except the executable itself. Readers return none on any I/O or parse failure instead of
 * an error.
 */
#include "agent/enrollment/launch_enrollment.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>
#include <utility>

#include "agent/config/config.hpp"
#include "common/build_info.hpp"
#include "common/json.hpp"
#include "common/try.hpp"

namespace zarn::agent {
namespace fs = std::filesystem;

namespace {

// A staged payload is a few hundred bytes; anything far larger is a corrupt trailer, not an
// enrollment, and is not worth reading into memory.
constexpr std::uint64_t kMaxEmbeddedPayloadBytes = 1024 * 1024;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching end of file sets failbit and eofbit, which is normal after reading everything; only
  // badbit marks a real read error.
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<LaunchEnrollmentFile> read_staged_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_launch_enrollment_file(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Falls back to comparing the paths as written when either one cannot be resolved, for example
// when it does not exist.
bool equivalent_paths(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  return ec ? a == b : same;
}

}  // namespace

std::string default_server_url() { return build::kDefaultServerUrl; }

Result<LaunchEnrollmentFile> parse_launch_enrollment_file(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "staged enrollment"));
  ZARN_TRY(auto server_url, object.string("server_url"));
  ZARN_TRY(auto token, object.string("token"));
  return LaunchEnrollmentFile{std::move(server_url), std::move(token)};
}

// Trailer layout: bytes 0 to 7 hold the payload length with the least significant byte first, and
// bytes 8 to 21 hold the magic. The payload ends right before the trailer.
std::optional<EmbeddedPayloadRange> locate_embedded_payload(std::uint64_t file_length, std::string_view last_22_bytes) {
  if (file_length <= 21 || last_22_bytes.size() != kEmbeddedTrailerBytes) return std::nullopt;
  if (last_22_bytes.substr(8) != kEmbeddedEnrollmentMagic) return std::nullopt;
  std::uint64_t length = 0;
  // Example: if byte 0 is 0x2A and the other length bytes are zero, length is 42. With file_length
  // 1000, the payload then sits at offset 1000 - 22 - 42 = 936.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(last_22_bytes[static_cast<std::size_t>(i)]);
  // Rejecting lengths larger than the space before the trailer keeps the offset subtraction below
  // from wrapping around.
  if (length > file_length - kEmbeddedTrailerBytes) return std::nullopt;
  return EmbeddedPayloadRange{file_length - kEmbeddedTrailerBytes - length, length};
}

std::optional<LaunchEnrollmentFile> read_embedded_enrollment(const fs::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  if (end < 0 || static_cast<std::uint64_t>(end) < kEmbeddedTrailerBytes) return std::nullopt;
  auto file_length = static_cast<std::uint64_t>(end);
  std::string trailer(kEmbeddedTrailerBytes, '\0');
  in.seekg(static_cast<std::streamoff>(file_length - kEmbeddedTrailerBytes));
  if (!in.read(trailer.data(), static_cast<std::streamsize>(trailer.size()))) return std::nullopt;
  auto range = locate_embedded_payload(file_length, trailer);
  // The size cap is checked before allocating, so a damaged length field cannot force a huge read.
  if (!range || range->length > kMaxEmbeddedPayloadBytes) return std::nullopt;
  std::string payload(static_cast<std::size_t>(range->length), '\0');
  in.seekg(static_cast<std::streamoff>(range->offset));
  if (!in.read(payload.data(), static_cast<std::streamsize>(payload.size()))) return std::nullopt;
  auto parsed = parse_launch_enrollment_file(payload);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The token starts at the first occurrence of the prefix and runs while characters are uppercase
// letters, digits or '-'. For "Agent ZARN-ENR-AB12.app" it yields "ZARN-ENR-AB12", stopping at
// '.'. A match that is only the prefix yields none.
std::optional<std::string> bundle_name_token(std::string_view directory_name) {
  std::size_t start = directory_name.find(kBundleTokenPrefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::string token;
  for (char c : directory_name.substr(start)) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!keep) break;
    token.push_back(c);
  }
  if (token.size() <= kBundleTokenPrefix.size()) return std::nullopt;
  return token;
}

std::optional<std::string> bundle_token_for_executable(const fs::path& executable) {
  // The first ".app" ancestor decides the result even if its name holds no token. The loop also
  // stops at the root, where a path is its own parent.
  for (fs::path dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::string name = dir.filename().string();
    if (name.size() >= 4 && name.ends_with(".app")) return bundle_name_token(name);
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

// Example: "/x/Agent.app/Contents/MacOS/agent" gives "/x/Agent.app/Contents/MacOS" and "/x". Any
// other layout gives only the executable's directory.
std::vector<fs::path> staged_enrollment_directories(const fs::path& executable) {
  std::vector<fs::path> dirs;
  fs::path exe_dir = executable.parent_path();
  if (!exe_dir.empty()) push_unique_path(dirs, exe_dir);
  fs::path contents = exe_dir.parent_path();
  fs::path bundle = contents.parent_path();
  if (exe_dir.filename() == "MacOS" && contents.filename() == "Contents" && bundle.filename().string().ends_with(".app") &&
      !bundle.parent_path().empty())
    push_unique_path(dirs, bundle.parent_path());
  return dirs;
}

std::optional<fs::path> newest_staged_enrollment_file(const std::vector<fs::path>& directories) {
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;  // none = unreadable, the oldest possible
  for (const fs::path& dir : directories) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // An iteration error abandons the rest of that directory but not the others.
      if (ec) break;
      std::string name = lower_ascii(it->path().filename().string());
      if (!name.ends_with(kStagedEnrollmentSuffix)) continue;
      std::error_code time_ec;
      fs::file_time_type time = fs::last_write_time(it->path(), time_ec);
      std::optional<fs::file_time_type> candidate_time;
      if (!time_ec) candidate_time = time;
      // The first match is always taken. A later match with a readable time replaces a best that
      // has no time or an older time. Equal times keep the earlier entry, in directory iteration
      // order.
      bool newer = !best || (candidate_time && (!best_time || *candidate_time > *best_time));
      if (newer) {
        best = it->path();
        best_time = candidate_time;
      }
    }
  }
  return best;
}

fs::path running_executable_path() {
  std::error_code ec;
  // Depends on Linux procfs; on failure the result is empty, which disables the executable-based
  // sources.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

namespace {

fs::path executable_of(const Args& args) { return args.executable ? *args.executable : running_executable_path(); }

}  // namespace

// The embedded payload and bundle token are checked first, even when --config-path is given; a
// bundle token is paired with the built-in URL. With --config-path, only the fixed file name
// beside the config is tried. A staged file that exists but does not parse yields none and is not
// followed by any other source.
std::optional<StagedEnrollment> load_launch_enrollment_file(const Args& args) {
  fs::path executable = executable_of(args);
  if (!executable.empty()) {
    if (auto embedded = read_embedded_enrollment(executable)) return StagedEnrollment{executable, std::move(*embedded)};
    if (auto token = bundle_token_for_executable(executable))
      return StagedEnrollment{executable, LaunchEnrollmentFile{default_server_url(), std::move(*token)}};
  }
  std::optional<fs::path> staged;
  if (args.config_path) {
    fs::path candidate = args.config_path->parent_path() / kStagedEnrollmentFileName;
    std::error_code ec;
    if (fs::exists(candidate, ec)) staged = candidate;
  } else if (!executable.empty()) {
    staged = newest_staged_enrollment_file(staged_enrollment_directories(executable));
  }
  if (!staged) return std::nullopt;
  auto enrollment = read_staged_file(*staged);
  if (!enrollment) return std::nullopt;
  return StagedEnrollment{*staged, std::move(*enrollment)};
}

void clear_launch_enrollment_file(const Args& args) {
  auto staged = load_launch_enrollment_file(args);
  if (!staged) return;
  // Embedded and bundle sources record the executable as their source, so those are never deleted.
  if (equivalent_paths(staged->source, executable_of(args))) return;
  std::error_code ignored;
  fs::remove(staged->source, ignored);
}

}  // namespace zarn::agent
