#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct evp_pkey_st;

namespace zarn::updater {

class ReleaseKey;
const std::optional<ReleaseKey>& built_in_release_key();

// The Ed25519 public key release packages are signed with. Immutable; safe to share between
// threads.
class ReleaseKey {
 public:
  // A PEM public key ("-----BEGIN PUBLIC KEY-----"), or Base64 of either the 32 raw key bytes or
  // the DER SubjectPublicKeyInfo. White space around the text is ignored.
  static Result<ReleaseKey> parse(std::string_view text);

  // Whether `signature` (64 raw bytes) is this key's Ed25519 signature of exactly `message`.
  bool verifies(std::string_view message, std::string_view signature) const;

 private:
  friend const std::optional<ReleaseKey>& built_in_release_key();
  explicit ReleaseKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

// The key this program was built with (the ZARN_RELEASE_PUBLIC_KEY build option), or nullopt when
// it was built without one: then packages are trusted on their SHA-256 alone, as before.
const std::optional<ReleaseKey>& built_in_release_key();

// Checks the manifest's "signature" (Base64 of the detached Ed25519 signature over the whole
// package) of `package` against `key`. Error texts are the user's: a missing, malformed or wrong
// signature is "Integrity error: the package signature ...".
Status verify_package_signature(const ReleaseKey& key, std::string_view package,
                                const std::optional<std::string>& signature_base64);
// The same for the file at `path`, read through a private mapping.
Status verify_package_file_signature(const ReleaseKey& key, const std::filesystem::path& path,
                                     const std::optional<std::string>& signature_base64);

}  // namespace zarn::updater
