#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/events/update_status.hpp"
#include "common/result.hpp"

namespace zarn::updater {

// The manifest key of this program's platform.
inline constexpr std::string_view kLinuxPlatform = "linux";

// One platform's package as the manifest describes it.
struct PlatformUpdateInfo {
  std::string version;
  std::string format;
  std::string download_url;
  std::optional<std::string> sha256;
  // Base64 of the detached Ed25519 signature over the package; required by builds with a release
  // key, ignored by others.
  std::optional<std::string> signature;
};

// The body of GET {server}/api/public/downloads/host-agent/manifest.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> build_label;  // read, not used
  std::map<std::string, PlatformUpdateInfo, std::less<>> platforms;
};

// The manifest's JSON: "version" (string), optional "buildLabel" (string), "platforms" (object of
// {"version","format","downloadUrl", optional "sha256" and "signature"}). Other keys are ignored; a key repeated in
// one object, a missing required key or a wrong type is an error naming the key.
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// The decision on a parsed manifest, given the running program's version: the "linux" entry
// must exist, be a stable semantic version and match the manifest's version text byte for byte.
// Errors are the user-facing texts ("Invalid release version.", ...).
Result<agent::UpdateStatus> evaluate_update_manifest(const UpdateManifest& manifest, std::string_view current_version);

// "{base}/api/public/downloads/host-agent/manifest" with the base's trailing "/" removed.
std::string update_manifest_url(std::string_view server_url);

}  // namespace zarn::updater
