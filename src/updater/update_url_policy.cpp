#include "updater/update_url_policy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <string>

namespace zarn::updater {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

CurlText url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A literal address in 127.0.0.0/8, or ::1 (curl hands IPv6 hosts back in brackets).
bool is_loopback_literal(std::string_view host) {
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
  }
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

UpdateUrlTransport classify_update_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return UpdateUrlTransport::Other;
  const std::string text(url);
  // No guessing of a missing scheme: "cp.example/x" is not an http URL.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return UpdateUrlTransport::Other;
  CurlText scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  CurlText host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return UpdateUrlTransport::Other;
  if (ascii_iequals(scheme.get(), "https")) return UpdateUrlTransport::Https;
  if (!ascii_iequals(scheme.get(), "http")) return UpdateUrlTransport::Other;
  return is_loopback_literal(host.get()) ? UpdateUrlTransport::LoopbackHttp : UpdateUrlTransport::RemoteHttp;
}

bool is_allowed_update_url(std::string_view url) {
  const UpdateUrlTransport transport = classify_update_url(url);
  return transport == UpdateUrlTransport::Https || transport == UpdateUrlTransport::LoopbackHttp;
}

}  // namespace zarn::updater
