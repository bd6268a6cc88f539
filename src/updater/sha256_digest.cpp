#include "updater/sha256_digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace zarn::updater {
namespace {

Error openssl_error(std::string what) {
  unsigned long code = ERR_get_error();
  if (code == 0) return Error(std::move(what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(text).context(std::move(what));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void Sha256Digest::CtxDeleter::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Result<Sha256Digest> Sha256Digest::create() {
  std::unique_ptr<evp_md_ctx_st, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(openssl_error("cannot start a SHA-256 digest"));
  }
  return Sha256Digest(std::move(ctx));
}

Status Sha256Digest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) return fail(openssl_error("SHA-256 update failed"));
  return {};
}

Result<std::string> Sha256Digest::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) return fail(openssl_error("SHA-256 final failed"));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

bool digest_matches(std::string_view expected, std::string_view actual_hex) {
  if (expected.size() != actual_hex.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (ascii_lower(expected[i]) != ascii_lower(actual_hex[i])) return false;
  }
  return true;
}

}  // namespace zarn::updater
