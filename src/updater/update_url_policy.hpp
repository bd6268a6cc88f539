#pragma once

#include <string_view>

namespace zarn::updater {

// How an update URL (the manifest's or a package's) would be fetched.
enum class UpdateUrlTransport {
  Https,          // authenticated by TLS
  LoopbackHttp,   // plain http to 127.0.0.0/8 or [::1]: never leaves the machine
  RemoteHttp,     // plain http to any other host, names included ("localhost" too)
  Other,          // not an http(s) URL, or not a URL at all
};

// Classifies `url` with libcurl's own URL parser, so the host checked is the host the transfer
// will connect to. Only literal loopback addresses count as loopback: a name is never trusted,
// however it looks ("127.0.0.1.evil.example" is a name). Pure.
UpdateUrlTransport classify_update_url(std::string_view url);

// Whether an update may be fetched from `url`: https, or plain http to a loopback address (the
// development control plane). A manifest or package on any other plain-http host could be
// replaced by anyone on the network path, digest included.
bool is_allowed_update_url(std::string_view url);

}  // namespace zarn::updater
