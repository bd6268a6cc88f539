#include "updater/update_download.hpp"

#include <memory>

#include "common/debug_text.hpp"
#include "common/try.hpp"
#include "updater/sha256_digest.hpp"
#include "updater/update_file.hpp"
#include "updater/update_url_policy.hpp"

namespace zarn::updater {
namespace {

// What the streaming body sink builds up; used by the transfer's thread, then by the caller.
struct DownloadState {
  DownloadLimits limits;
  const DownloadProgress* progress = nullptr;
  std::optional<UpdateFile> file;
  std::optional<Sha256Digest> digest;
  std::uint64_t content_length = 0;  // 0: unknown
  std::uint64_t downloaded = 0;
  // The failure that stopped the transfer from inside the sink, already in its final words.
  std::optional<Error> failure;
};

Error too_large(const DownloadLimits& limits) {
  return Error("Update package is larger than the limit of " + std::to_string(limits.max_bytes) + " bytes");
}

Status refuse(DownloadState& state, Error error) {
  state.failure = error;
  return fail(std::move(error));
}

Status start_body(DownloadState& state, std::string_view format, std::optional<std::uint64_t> content_length) {
  state.content_length = content_length.value_or(0);
  if (state.content_length > state.limits.max_bytes) return refuse(state, too_large(state.limits));
  auto digest = Sha256Digest::create();
  if (!digest) return refuse(state, std::move(digest).error());
  state.digest.emplace(std::move(*digest));
  auto file = UpdateFile::create(format);
  if (!file) return refuse(state, std::move(file).error().context("Failed to create update file"));
  state.file.emplace(std::move(*file));
  return {};
}

Status take_chunk(DownloadState& state, std::string_view chunk) {
  if (state.downloaded + chunk.size() > state.limits.max_bytes) {
    state.file->remove();
    return refuse(state, too_large(state.limits));
  }
  if (auto written = state.file->write(chunk); !written) {
    return refuse(state, std::move(written).error().context("Failed writing update file"));
  }
  if (auto hashed = state.digest->update(chunk); !hashed) return refuse(state, std::move(hashed).error());
  state.downloaded += chunk.size();
  if (state.content_length != 0) {
    (*state.progress)(static_cast<float>(state.downloaded) / static_cast<float>(state.content_length));
  }
  return {};
}

Status check_request(const UpdateDownload& download, const ReleaseKey* release_key) {
  if (!is_allowed_update_url(download.url)) {
    return fail("Refusing to download the update: " + download.url + " is neither https nor a loopback address");
  }
  if (!download.sha256 || download.sha256->empty()) {
    return fail("Refusing to download the update: the manifest gives no SHA-256 checksum to verify it");
  }
  if (release_key != nullptr && (!download.signature || download.signature->empty())) {
    return fail("Refusing to download the update: the manifest gives no signature, and this build installs only "
                "signed releases");
  }
  if (!is_valid_package_format(download.format)) {
    return fail("Refusing to download the update: unsupported package format " + debug_quote(download.format));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> download_and_verify_update(const net::HttpClient& client, const UpdateDownload& download,
                                                         const DownloadProgress& progress, const std::atomic<bool>* abort,
                                                         const DownloadLimits& limits, const ReleaseKey* release_key) {
  if (auto usable = check_request(download, release_key); !usable) return std::move(usable).error();

  auto state = std::make_shared<DownloadState>();
  state->limits = limits;
  state->progress = &progress;
  net::HttpRequest request;
  request.url = download.url;
  request.timeout = limits.timeout;
  request.body_sink = net::HttpBodySink{
      [state, format = download.format](std::optional<std::uint64_t> length) { return start_body(*state, format, length); },
      [state](std::string_view chunk) { return take_chunk(*state, chunk); }};

  auto response = client.send_blocking(request, abort);
  if (abort != nullptr && abort->load()) return fail("Update download abandoned: the application is closing");
  if (!response) return std::move(response).error().context("Failed to start download");
  if (!response->success()) return fail("Download failed with status " + response->status_text());
  if (state->failure) return std::move(*state->failure);
  if (response->body_error) return std::move(*response->body_error).context("Error during download");
  if (!state->file) {
    // A 2xx reply whose body the sink never saw (cannot happen with HTTP/1.1, kept as a guard).
    return fail("Error during download: the response carried no body");
  }

  progress(1.0F);
  if (auto closed = state->file->close(); !closed) return std::move(closed).error().context("Failed writing update file");
  ZARN_TRY(auto actual, state->digest->finish_hex());
  if (!digest_matches(*download.sha256, actual)) {
    state->file->remove();
    return fail("Integrity error: checksum mismatch (expected " + *download.sha256 + ", got " + actual + ")");
  }
  if (release_key != nullptr) {
    if (auto verified = verify_package_file_signature(*release_key, state->file->path(), download.signature); !verified) {
      state->file->remove();
      return std::move(verified).error();
    }
  }
  return state->file->path();
}

}  // namespace zarn::updater
