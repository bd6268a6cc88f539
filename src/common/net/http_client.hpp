#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace zarn::net {

// Takes the body of a 2xx response piece by piece instead of collecting it in memory (downloads
// larger than any sensible in-memory limit). Both calls run on the transfer's thread, in order,
// and must not throw; a failure ends the transfer and comes back as the response's
// `body_error`. Bodies of other statuses are collected into `body` as usual.
struct HttpBodySink {
  // Once, when the headers are complete and before any body byte; the declared length, if any.
  std::function<Status(std::optional<std::uint64_t> content_length)> on_start;
  std::function<Status(std::string_view chunk)> on_chunk;
};

// One request to the control plane. Only GET and POST are used by the agent.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as "Authorization: Bearer <token>"; never logged.
  std::optional<std::string> bearer_token;
  // Sent with "Content-Type: application/json".
  std::optional<std::string> json_body;
  // Total time limit of the request; none means only the stall guard applies.
  std::optional<std::chrono::milliseconds> timeout;
  // None: the body is collected into HttpResponse::body (up to the client's limit).
  std::optional<HttpBodySink> body_sink;
};

struct HttpResponse {
  long status = 0;
  std::string reason;
  std::string body;
  // Set when the status line arrived but the body could not be read completely (transfer broke
  // off, over the size limit, not UTF-8); `body` is then unusable for parsing (a body that is not
  // UTF-8 is kept with U+FFFD in place of the bad bytes, for error texts).
  std::optional<Error> body_error;

  bool success() const { return status >= 200 && status <= 299; }
  // "404 Not Found", or just "404" when the server sent no reason phrase.
  std::string status_text() const {
    return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
  }
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer that moves no byte for this long is abandoned, so a stalled server cannot hold a
  // request without a time-out forever.
  std::chrono::seconds stall_timeout{60};
  std::size_t max_body_bytes = 4 * 1024 * 1024;
};

// HTTP/1.1 client over libcurl. TLS peers are verified against the system store, or against the
// PEM bundle named by OpenSSL's standard variable SSL_CERT_FILE when it is set (tests and private
// deployments), exactly as the WebSocket client does. Requests run on the blocking executor; the awaiting coroutine stays free
// and may be cancelled, which abandons the transfer within a moment.
class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor blocking_executor, HttpClientOptions options = {});

  // Fails only when no response arrived (connection refused, time-out, TLS failure, ...).
  boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request) const;

  // The same on the calling thread; `abort` may be set from elsewhere to give up early.
  Result<HttpResponse> send_blocking(const HttpRequest& request, const std::atomic<bool>* abort = nullptr) const;

 private:
  struct IdleHandles;
  boost::asio::any_io_executor blocking_executor_;
  HttpClientOptions options_;
  // Shared by copies: finished transfers' handles with their open connections.
  std::shared_ptr<IdleHandles> idle_;
};

// The server URL with every trailing "/" removed, for the GET endpoints.
std::string trim_trailing_slashes(std::string_view url);

}  // namespace zarn::net
