#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/net/http_client.hpp"
#include "common/result.hpp"
#include "updater/release_signature.hpp"

namespace zarn::updater {

// What to fetch: the "linux" entry of a manifest.
struct UpdateDownload {
  std::string url;
  std::optional<std::string> sha256;  // required: a download without it is refused
  std::string format;                 // the file extension; ASCII letters and digits only
  std::optional<std::string> signature = {};  // Base64 Ed25519 signature; required when a release key is set
};

struct DownloadLimits {
  // Larger packages are refused, by their declared length before anything is written, or as
  // soon as the body grows past it.
  std::uint64_t max_bytes = std::uint64_t{512} * 1024 * 1024;
  // The whole request, body included.
  std::chrono::milliseconds timeout{120'000};
};

// Fraction 0.0 to 1.0 of the declared length; called on the transfer's thread after each piece of
// the body when the length is known, and with 1.0 at the end in every case. Must not throw.
using DownloadProgress = std::function<void(float fraction)>;

// Downloads the package into its own private file (see UpdateFile), computing its SHA-256 while
// the body streams, and returns the file's path once the digest matches. A wrong digest deletes
// the file. A missing or empty SHA-256 or an unusable format fails before anything is fetched.
// With a `release_key` the package must also carry a good signature: a missing one fails before
// anything is fetched, a wrong one deletes the file.
// Blocking; run it on a blocking-pool thread. `abort` may be set from elsewhere to give up early.
Result<std::filesystem::path> download_and_verify_update(const net::HttpClient& client, const UpdateDownload& download,
                                                         const DownloadProgress& progress,
                                                         const std::atomic<bool>* abort = nullptr,
                                                         const DownloadLimits& limits = {},
                                                         const ReleaseKey* release_key = nullptr);

}  // namespace zarn::updater
