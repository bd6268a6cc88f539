#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/args.hpp"
#include "common/result.hpp"

namespace zarn::agent {

// A staged enrollment: a server URL and a one-time token (a secret: never logged).
struct LaunchEnrollmentFile {
  std::string server_url;
  std::string token;
  bool operator==(const LaunchEnrollmentFile&) const = default;
};

// A staged enrollment together with the file it came from.
struct StagedEnrollment {
  std::filesystem::path source;
  LaunchEnrollmentFile enrollment;
};

inline constexpr std::string_view kEmbeddedEnrollmentMagic = "ZARNHOSTEMBED1";
inline constexpr std::size_t kEmbeddedTrailerBytes = 22;  // 8-byte length + 14-byte magic
inline constexpr std::string_view kBundleTokenPrefix = "ZARN-ENR-";
inline constexpr std::string_view kStagedEnrollmentSuffix = ".zarnagent.json";
inline constexpr std::string_view kStagedEnrollmentFileName = "zarn_enrollment.zarnagent.json";

// The control-plane URL built into the program (the ZARN_DEFAULT_SERVER_URL cache variable).
std::string default_server_url();

// Strict JSON object with text `server_url` and `token`; other keys are ignored.
Result<LaunchEnrollmentFile> parse_launch_enrollment_file(std::string_view text);

// Where the payload sits given the file length and its last 22 bytes; none when the magic is
// missing, the file is too short or the length does not fit.
struct EmbeddedPayloadRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const EmbeddedPayloadRange&) const = default;
};
std::optional<EmbeddedPayloadRange> locate_embedded_payload(std::uint64_t file_length,
                                                            std::string_view last_22_bytes);
// Reads and parses the payload embedded at the end of `executable`.
std::optional<LaunchEnrollmentFile> read_embedded_enrollment(const std::filesystem::path& executable);

// The token carried by a bundle directory name ("...ZARN-ENR-ABC123.app"), if any.
std::optional<std::string> bundle_name_token(std::string_view directory_name);
// Walks up from the executable to the first directory named "*.app" and reads its token.
std::optional<std::string> bundle_token_for_executable(const std::filesystem::path& executable);

// The directories searched for staged files: the executable's own, plus the directory holding
// "X.app" when the executable sits in "X.app/Contents/MacOS".
std::vector<std::filesystem::path> staged_enrollment_directories(const std::filesystem::path& executable);
// The newest "*.zarnagent.json" entry (suffix compared case-insensitively) in `directories`;
// entries whose time cannot be read count as the oldest, ties keep the first found.
std::optional<std::filesystem::path> newest_staged_enrollment_file(const std::vector<std::filesystem::path>& directories);

// The running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path running_executable_path();

// First source that yields a record: embedded payload, bundle name, the staged file beside
// --config-path (when given), else the newest staged file beside the executable
// (`args.executable`, else the running one).
std::optional<StagedEnrollment> load_launch_enrollment_file(const Args& args);
// Deletes the staged file found as above unless it is the executable itself; errors ignored.
void clear_launch_enrollment_file(const Args& args);

}  // namespace zarn::agent
