#include "updater/update_manifest.hpp"

#include "common/net/http_client.hpp"
#include "common/json.hpp"
#include "common/try.hpp"
#include "updater/semantic_version.hpp"
#include "updater/update_url_policy.hpp"

namespace zarn::updater {
namespace {

constexpr const char* kNoPackage = "No compatible Host Agent update is published for this platform yet.";
constexpr const char* kInvalidVersion = "Invalid release version.";
constexpr const char* kInconsistentVersion = "Inconsistent stable release version.";

Result<PlatformUpdateInfo> parse_platform(const Json& value) {
  ZARN_TRY(auto object, JsonObject::from(value, "platform update info"));
  ZARN_TRY(auto version, object.string("version"));
  ZARN_TRY(auto format, object.string("format"));
  ZARN_TRY(auto download_url, object.string("downloadUrl"));
  ZARN_TRY(auto sha256, object.optional_string("sha256"));
  ZARN_TRY(auto signature, object.optional_string("signature"));
  return PlatformUpdateInfo{std::move(version), std::move(format), std::move(download_url), std::move(sha256),
                            std::move(signature)};
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "update manifest"));

  UpdateManifest manifest;
  ZARN_TRY(manifest.version, object.string("version"));
  ZARN_TRY(manifest.build_label, object.optional_string("buildLabel"));
  ZARN_TRY(auto platforms, object.object("platforms"));
  // Every entry has the documented shape, even those of other platforms.
  for (const auto& [key, value] : platforms.json().items()) {
    auto platform = parse_platform(value);
    if (!platform) return std::move(platform).error().context("platform `" + key + "`");
    manifest.platforms.emplace(key, std::move(*platform));
  }
  return manifest;
}

Result<agent::UpdateStatus> evaluate_update_manifest(const UpdateManifest& manifest, std::string_view current_version) {
  auto found = manifest.platforms.find(kLinuxPlatform);
  if (found == manifest.platforms.end()) return fail(kNoPackage);
  const PlatformUpdateInfo& entry = found->second;
  auto version = SemanticVersion::parse(entry.version);
  if (!version) return fail(kInvalidVersion);
  // Only a stable release whose texts agree is offered; the texts are compared as they stand.
  if (!version->pre_release.empty() || entry.version != manifest.version) return fail(kInconsistentVersion);
  if (!is_newer_version(entry.version, current_version)) return agent::UpdateStatus::current();
  // The digest comes in the same reply, so it cannot vouch for a package fetched in the clear.
  if (!is_allowed_update_url(entry.download_url)) {
    return fail("Refusing the update: its download URL " + entry.download_url +
                " is neither https nor a loopback address");
  }
  return agent::UpdateStatus::update_available(
      agent::UpdateAvailable{entry.version, entry.download_url, entry.sha256, entry.format, entry.signature});
}

std::string update_manifest_url(std::string_view server_url) {
  return net::trim_trailing_slashes(server_url) + "/api/public/downloads/host-agent/manifest";
}

}  // namespace zarn::updater
