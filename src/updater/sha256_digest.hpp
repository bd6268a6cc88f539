#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct evp_md_ctx_st;

namespace zarn::updater {

// SHA-256 over data fed in pieces (OpenSSL EVP). Not thread-safe; one owner.
class Sha256Digest {
 public:
  // Fails only when OpenSSL cannot provide the algorithm.
  static Result<Sha256Digest> create();

  Status update(std::string_view bytes);
  // 64 lower-case hexadecimal characters. Ends the digest: call it once.
  Result<std::string> finish_hex();

 private:
  struct CtxDeleter {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  explicit Sha256Digest(std::unique_ptr<evp_md_ctx_st, CtxDeleter> ctx) : ctx_(std::move(ctx)) {}
  std::unique_ptr<evp_md_ctx_st, CtxDeleter> ctx_;
};

// Whether `expected` names the digest `actual_hex` (lower-case hex), ignoring ASCII letter case.
// A text of another length never matches.
bool digest_matches(std::string_view expected, std::string_view actual_hex);

}  // namespace zarn::updater
