#include "session/webrtc/ice_server_urls.hpp"

#include <memory>

#include <glib.h>

#include "session/webrtc/gst_handle.hpp"

namespace zarn::session::webrtc {
namespace {

constexpr gint kDefaultStunPort = 3478;

// "stun://host:port" for a usable STUN URL, nullopt otherwise.
std::optional<std::string> usable_stun_server(const std::string& url) {
  std::string converted = gst_ice_url(url, "", "");
  GUri* parsed = g_uri_parse(converted.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, &g_uri_unref);
  const gchar* scheme = g_uri_get_scheme(uri.get());
  const gchar* host = g_uri_get_host(uri.get());
  if (scheme == nullptr || g_ascii_strcasecmp(scheme, "stun") != 0 || host == nullptr || *host == '\0') {
    return std::nullopt;
  }
  std::string host_text(host);
  gint port = g_uri_get_port(uri.get());
  if (port < 0) port = kDefaultStunPort;
  if (port == 0 || port > 65535) return std::nullopt;
  if (host_text.find(':') != std::string::npos) host_text = "[" + host_text + "]";
  return "stun://" + host_text + ":" + std::to_string(port);
}

}  // namespace

std::string gst_ice_url(std::string_view url, std::string_view user, std::string_view credential) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string scheme(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  while (rest.starts_with("/")) rest.remove_prefix(1);
  std::string out = scheme + "://";
  if (scheme.starts_with("turn")) {
    auto escape = [](std::string_view text) {
      return gst::take_string(g_uri_escape_string(std::string(text).c_str(), nullptr, FALSE));
    };
    out += escape(user) + ":" + escape(credential) + "@";
  }
  out += rest;
  return out;
}

StunServerChoice choose_stun_server(const std::vector<std::string>& urls) {
  StunServerChoice choice;
  for (const auto& url : urls) {
    choice.server = usable_stun_server(url);
    if (choice.server) break;
  }
  choice.ignored = urls.size() - (choice.server ? 1 : 0);
  return choice;
}

}  // namespace zarn::session::webrtc
