// Update manifests as a server might send them, through parsing and the release decision.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/semantic_version.hpp"
#include "updater/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = zarn::updater::parse_update_manifest(text);
  if (manifest) {
    (void)zarn::updater::evaluate_update_manifest(*manifest, "0.1.18");
    for (const auto& [key, platform] : manifest->platforms) {
      (void)zarn::updater::is_newer_version(platform.version, manifest->version);
    }
  }
  // The raw text as a version on either side.
  (void)zarn::updater::is_newer_version(text, "0.1.18");
  (void)zarn::updater::is_newer_version("0.1.18", text);
  return 0;
}
