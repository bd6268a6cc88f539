#include "updater/release_signature.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base64.hpp"

namespace zarn::updater {
namespace {

// The build option's text (empty without one), generated at configure time.
#include "updater/release_public_key.inc"

constexpr std::size_t kRawKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::shared_ptr<evp_pkey_st> owned(EVP_PKEY* key) { return std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free); }

}  // namespace

Result<ReleaseKey> ReleaseKey::parse(std::string_view text) {
  text = trimmed(text);
  EVP_PKEY* key = nullptr;
  if (text.rfind("-----BEGIN", 0) == 0) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (bio) key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  } else {
    auto bytes = base64_decode(text);
    if (!bytes) return std::move(bytes).error().context("release public key is neither PEM nor Base64");
    if (bytes->size() == kRawKeyBytes) {
      key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes->data(), bytes->size());
    } else {
      const unsigned char* der = bytes->data();
      key = d2i_PUBKEY(nullptr, &der, static_cast<long>(bytes->size()));
    }
  }
  if (key == nullptr) return fail("release public key does not parse");
  auto shared = owned(key);
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) return fail("release public key is not an Ed25519 key");
  return ReleaseKey(std::move(shared));
}

bool ReleaseKey::verifies(std::string_view message, std::string_view signature) const {
  if (!key_ || signature.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the message itself (no separate digest): one-shot over the whole package.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

const std::optional<ReleaseKey>& built_in_release_key() {
  static const std::optional<ReleaseKey> key = []() -> std::optional<ReleaseKey> {
    if (trimmed(kBuiltInReleaseKey).empty()) return std::nullopt;
    auto parsed = ReleaseKey::parse(kBuiltInReleaseKey);
    // The build configuration checks the key; should one still not parse, it must not turn into
    // "no key": a key that verifies nothing refuses every package.
    if (!parsed) return ReleaseKey(nullptr);
    return std::move(*parsed);
  }();
  return key;
}

Status verify_package_signature(const ReleaseKey& key, std::string_view package,
                                const std::optional<std::string>& signature_base64) {
  if (!signature_base64 || signature_base64->empty()) {
    return fail("Integrity error: the package signature is missing, and this build installs only signed releases");
  }
  auto signature = base64_decode(trimmed(*signature_base64));
  if (!signature) return fail("Integrity error: the package signature is not valid Base64");
  const std::string_view raw(reinterpret_cast<const char*>(signature->data()), signature->size());
  if (!key.verifies(package, raw)) return fail("Integrity error: the package signature does not verify");
  return {};
}

Status verify_package_file_signature(const ReleaseKey& key, const std::filesystem::path& path,
                                     const std::optional<std::string>& signature_base64) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error(std::strerror(errno)).context("Integrity error: cannot read " + path.string()));
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const auto size = sized ? static_cast<std::size_t>(info.st_size) : 0;
  void* data = sized && size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (!sized || data == MAP_FAILED) return fail("Integrity error: cannot read " + path.string());
  const std::string_view bytes = data == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
  Status verified = verify_package_signature(key, bytes, signature_base64);
  if (data != nullptr) ::munmap(data, size);
  return verified;
}

}  // namespace zarn::updater
