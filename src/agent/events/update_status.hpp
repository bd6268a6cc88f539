#pragma once

#include <optional>
#include <string>

namespace zarn::agent {

// A newer release for this platform, as the manifest describes it.
struct UpdateAvailable {
  std::string version;
  std::string download_url;
  std::optional<std::string> sha256;
  std::string format;
  std::optional<std::string> signature;  // Base64 Ed25519 signature of the package, when published

  bool operator==(const UpdateAvailable&) const = default;
};

// The result of a successful update check: current, or a newer release.
struct UpdateStatus {
  std::optional<UpdateAvailable> available;

  static UpdateStatus current() { return {}; }
  static UpdateStatus update_available(UpdateAvailable update) { return UpdateStatus{std::move(update)}; }
  bool is_current() const { return !available.has_value(); }
  bool operator==(const UpdateStatus&) const = default;
};

}  // namespace zarn::agent
