/*
 * Builds a session's ICE configuration from the control plane's ice-servers endpoint.
 * fetch_ice_servers sends the request on the blocking executor and passes a parsed body to
 * ice_servers_from_response. Any failed step is replaced with the single fallback STUN server.
 * Parsing sorts URLs by scheme into STUN and TURN lists and keeps credentials only from entries
 * that have TURN URLs.
 */
#include "agent/live_session/ice_servers.hpp"

#include <chrono>

#include <fmt/format.h>

#include "common/net/http_client.hpp"

namespace zarn::agent {

IceServerConfig fallback_ice_servers() {
  IceServerConfig config;
  config.stun_urls.push_back(kFallbackStunUrl);
  return config;
}

Result<IceServerConfig> ice_servers_from_response(const Json& body) {
  if (!body.is_object()) return fail("invalid type: expected an IceServersResponse object");
  IceServerConfig config;
  auto servers = body.find("iceServers");
  // A missing iceServers key is not an error. It gives an empty configuration, which
  // fetch_ice_servers then fills with the fallback STUN server.
  if (servers == body.end()) return config;
  if (!servers->is_array()) return fail("invalid type for `iceServers`: expected an array");
  for (const Json& entry : *servers) {
    if (!entry.is_object()) return fail("invalid type for `iceServers` entry: expected an object");
    for (const char* key : {"username", "credential"}) {
      // Credentials are type-checked on every entry, even one without TURN URLs, so a numeric
      // username fails the whole body; null counts as absent.
      if (auto it = entry.find(key); it != entry.end() && !it->is_string() && !it->is_null()) {
        return fail(fmt::format("invalid type for `{}`: expected a string", key));
      }
    }
    std::vector<std::string> urls;
    if (auto it = entry.find("urls"); it != entry.end()) {
      if (it->is_string()) {
        urls.push_back(it->get<std::string>());
      } else if (it->is_array()) {
        for (const Json& url : *it) {
          // Non-string URLs inside the array are skipped, and a urls value of any other type gives
          // the entry no URLs.
          if (url.is_string()) urls.push_back(url.get<std::string>());
        }
      }
    }
    bool has_turn = false;
    for (auto& url : urls) {
      if (url.starts_with("turn:") || url.starts_with("turns:")) {
        config.turn_urls.push_back(std::move(url));
        has_turn = true;
      } else {
        config.stun_urls.push_back(std::move(url));
      }
    }
    if (!has_turn) continue;
    // Each TURN entry overwrites the shared username and credential. With two TURN entries, the
    // second entry's pair is used for every TURN URL, and a field missing from the second leaves
    // the first entry's value.
    if (auto it = entry.find("username"); it != entry.end() && it->is_string()) config.turn_username = it->get<std::string>();
    if (auto it = entry.find("credential"); it != entry.end() && it->is_string()) {
      config.turn_credential = it->get<std::string>();
    }
  }
  return config;
}

boost::asio::awaitable<IceServerConfig> fetch_ice_servers(std::string server_url, std::string api_key,
                                                          AgentReporter reporter, boost::asio::any_io_executor blocking) {
  net::HttpClient client(std::move(blocking));
  net::HttpRequest request;
  request.url = net::trim_trailing_slashes(server_url) + "/api/ice-servers";
  request.bearer_token = std::move(api_key);
  request.timeout = std::chrono::seconds(5);
  auto sent = client.send(std::move(request));
  auto response = co_await std::move(sent);
  if (!response) {
    log(reporter, fmt::format("ICE config fetch failed ({}); falling back to public STUN only", response.error().render()));
    co_return fallback_ice_servers();
  }
  if (!response->success()) {
    log(reporter, fmt::format("ICE config endpoint returned HTTP {}; falling back to public STUN only",
                              response->status_text()));
    co_return fallback_ice_servers();
  }
  Result<IceServerConfig> config = [&]() -> Result<IceServerConfig> {
    // A body that could not be read counts as a parse failure and also gives the fallback.
    if (response->body_error) return *response->body_error;
    auto body = parse_json(response->body);
    if (!body) return std::move(body).error();
    return ice_servers_from_response(*body);
  }();
  if (!config) {
    log(reporter, fmt::format("ICE config parse error ({}); falling back to public STUN only", config.error().render()));
    co_return fallback_ice_servers();
  }
  if (config->stun_urls.empty() && config->turn_urls.empty()) {
    log(reporter, "ICE config endpoint returned no servers; falling back to public STUN only");
    config->stun_urls.push_back(kFallbackStunUrl);
  }
  log(reporter, fmt::format("Fetched ICE config from control plane: stun={} turn={}", config->stun_urls.size(),
                            config->turn_urls.size()));
  co_return std::move(*config);
}

}  // namespace zarn::agent
