#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "updater/release_signature.hpp"

namespace zarn::updater {

// What a downloaded package was verified against, handed to the step that installs it so that
// step can check the bytes it installs itself.
struct PackageExpectation {
  std::string sha256;                    // hex, letter case ignored
  std::optional<std::string> signature;  // Base64 Ed25519 signature; needed when a key is set
};

// Which check a staging failed.
enum class StagingFailure { Unusable, Checksum, Signature };

// A private copy of a package, made by the installing user (root) in a directory of its own that
// nobody else can enter or rename, and verified after it was written: what dpkg installs from
// here is exactly what was checked. The copy and its directory go when this object goes.
class StagedPackage {
 public:
  // Copies `package` (a regular file, not opened through a symbolic link, at most `max_bytes`)
  // into a new directory under `parent`, then hashes the copy and, when `key` is set, checks its
  // signature. `parent` must be owned by this user or root and either closed to others or sticky
  // (/tmp). On failure `failure` says which check failed.
  static Result<StagedPackage> create(const std::filesystem::path& package, const PackageExpectation& expected,
                                      const ReleaseKey* key, const std::filesystem::path& parent,
                                      std::uint64_t max_bytes, StagingFailure& failure);

  StagedPackage(StagedPackage&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagedPackage& operator=(StagedPackage&&) = delete;
  StagedPackage(const StagedPackage&) = delete;
  StagedPackage& operator=(const StagedPackage&) = delete;
  ~StagedPackage();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagedPackage(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zarn::updater
