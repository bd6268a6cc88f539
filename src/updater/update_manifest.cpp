#include "updater/update_manifest.hpp"

#include "agent/http_client.hpp"
#include "common/json.hpp"
#include "updater/semantic_version.hpp"

namespace zarn::updater {
namespace {

constexpr const char* kNoPackage = "No compatible Host Agent update is published for this platform yet.";
constexpr const char* kInvalidVersion = "Invalid release version.";
constexpr const char* kInconsistentVersion = "Inconsistent stable release version.";

Result<PlatformUpdateInfo> parse_platform(const Json& value) {
  auto object = JsonObject::from(value, "platform update info");
  if (!object) return std::move(object).error();
  auto version = object->string("version");
  if (!version) return std::move(version).error();
  auto format = object->string("format");
  if (!format) return std::move(format).error();
  auto download_url = object->string("downloadUrl");
  if (!download_url) return std::move(download_url).error();
  auto sha256 = object->optional_string("sha256");
  if (!sha256) return std::move(sha256).error();
  return PlatformUpdateInfo{std::move(*version), std::move(*format), std::move(*download_url), std::move(*sha256)};
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::move(json).error();
  auto object = JsonObject::from(*json, "update manifest");
  if (!object) return std::move(object).error();

  UpdateManifest manifest;
  auto version = object->string("version");
  if (!version) return std::move(version).error();
  manifest.version = std::move(*version);
  auto build_label = object->optional_string("buildLabel");
  if (!build_label) return std::move(build_label).error();
  manifest.build_label = std::move(*build_label);
  auto platforms = object->object("platforms");
  if (!platforms) return std::move(platforms).error();
  // Every entry has the documented shape, even those of other platforms.
  for (const auto& [key, value] : platforms->json().items()) {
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
  return agent::UpdateStatus::update_available(
      agent::UpdateAvailable{entry.version, entry.download_url, entry.sha256, entry.format});
}

std::string update_manifest_url(std::string_view server_url) {
  return agent::trim_trailing_slashes(server_url) + "/api/public/downloads/host-agent/manifest";
}

}  // namespace zarn::updater
