#include "updater/update_check.hpp"

#include "updater/update_manifest.hpp"
#include "updater/update_url_policy.hpp"

namespace zarn::updater {

Result<agent::UpdateStatus> update_status_from_response(Result<net::HttpResponse> response,
                                                        std::string_view current_version) {
  if (!response) return std::move(response).error().context("Failed to fetch update manifest");
  if (!response->success()) return fail("Update check server returned " + response->status_text());
  if (response->body_error) return std::move(*response->body_error).context("Failed to parse update manifest");
  auto manifest = parse_update_manifest(response->body);
  if (!manifest) return std::move(manifest).error().context("Failed to parse update manifest");
  return evaluate_update_manifest(*manifest, current_version);
}

Result<agent::UpdateStatus> check_for_updates(const net::HttpClient& client, std::string_view server_url,
                                              std::string_view current_version, const std::atomic<bool>* abort) {
  net::HttpRequest request;
  request.url = update_manifest_url(server_url);
  // A URL that is not http(s) at all is left to the client, whose error names it.
  if (classify_update_url(request.url) == UpdateUrlTransport::RemoteHttp) {
    return fail("Refusing to check for updates over plain http: " + request.url +
                " is neither https nor a loopback address");
  }
  request.timeout = kManifestTimeout;
  auto response = client.send_blocking(request, abort);
  if (abort != nullptr && abort->load()) return fail("Update check abandoned: the application is closing");
  return update_status_from_response(std::move(response), current_version);
}

}  // namespace zarn::updater
