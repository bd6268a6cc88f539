#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

#include "common/net/http_client.hpp"
#include "agent/events/update_status.hpp"
#include "common/result.hpp"

namespace zarn::updater {

inline constexpr std::chrono::milliseconds kManifestTimeout{10'000};

// The outcome of one manifest request, `response` being what the HTTP client returned. Pure.
Result<agent::UpdateStatus> update_status_from_response(Result<net::HttpResponse> response,
                                                        std::string_view current_version);

// Fetches the update manifest from `server_url` (no credentials, 10 s for the whole request) and
// decides whether it offers a release newer than `current_version`. The error texts are the ones
// the user sees: "Failed to fetch update manifest: {}", "Update check server returned {}",
// "Failed to parse update manifest: {}" and those of evaluate_update_manifest. Blocking; run it on
// a blocking-pool thread. `abort` may be set from elsewhere to give up early.
Result<agent::UpdateStatus> check_for_updates(const net::HttpClient& client, std::string_view server_url,
                                              std::string_view current_version,
                                              const std::atomic<bool>* abort = nullptr);

}  // namespace zarn::updater
