/*
 * Sends HTTP requests through libcurl's easy interface and returns status, reason and body. send
 * posts send_blocking onto the blocking executor and waits on a one-slot channel. send_blocking
 * takes a pooled handle from IdleHandles, points its callbacks at a stack Transfer, runs
 * curl_easy_perform and turns that Transfer into an HttpResponse. The header callback parses
 * status lines and Content-Length; at the end of a final 2xx header block it switches the body
 * from in-memory collection to the caller's sink. A shared atomic flag lets the progress callback
 * abort a transfer whose awaiting coroutine has gone.
 */
#include "common/net/http_client.hpp"

#include <cctype>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "common/env.hpp"
#include "common/mutex.hpp"

namespace zarn::net {
namespace {

namespace asio = boost::asio;

void init_curl_once() {
  // call_once ensures that clients built at the same moment on different threads do not both
  // initialise libcurl.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// State the curl callbacks write into; lives on the stack of one blocking transfer.
struct Transfer {
  // Set when send's coroutine ends and read by on_progress; null when a send_blocking caller
  // passes no flag.
  const std::atomic<bool>* abort = nullptr;
  std::size_t max_body_bytes = 0;
  const HttpBodySink* sink = nullptr;
  bool status_line_seen = false;
  long status = 0;
  std::string reason;
  // The current response's declared length, handed to on_start; each status line resets it.
  std::optional<std::uint64_t> content_length;
  std::string body;
  bool body_too_large = false;
  // The body goes to `sink` (a 2xx response whose on_start succeeded).
  bool sinking = false;
  // The first failure from on_start or on_chunk; it takes priority over every other body error.
  std::optional<Error> sink_error;
};

// "HTTP/1.1 404 Not Found" -> 404, "Not Found". Each status line (interim ones too) restarts.
void parse_status_line(Transfer& t, std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return;
  t.status_line_seen = true;
  // Clears whatever an interim "HTTP/1.1 100 Continue" left, so only the final response's body and
  // length survive.
  t.body.clear();
  t.content_length.reset();
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  auto rest = line.substr(sp + 1);
  auto sp2 = rest.find(' ');
  auto code = rest.substr(0, sp2);
  long value = 0;
  // Only digits count, and at most three of them. For 404 the value goes 4, 40, 404. "HTTP/1.1
  // 2000 X" returns at 2000 > 999 and keeps the previous status.
  for (char c : code) {
    if (c < '0' || c > '9') return;
    value = value * 10 + (c - '0');
    if (value > 999) return;
  }
  t.status = value;
  // With no second space, as in "HTTP/2 200", the reason is empty and status_text shows only the
  // code.
  t.reason = sp2 == std::string_view::npos ? std::string() : trim_copy(rest.substr(sp2 + 1));
}

// "Content-Length: 123" (any case); other header lines leave the length alone.
void parse_content_length(Transfer& t, std::string_view line) {
  static constexpr std::string_view kName = "content-length:";
  if (line.size() <= kName.size()) return;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return;
  }
  std::string value = trim_copy(line.substr(kName.size()));
  // At most 19 digits are accepted. The largest such value, 9999999999999999999, still fits in
  // uint64_t (about 1.8e19), so the loop cannot overflow; a longer or non-numeric value leaves the
  // length unset.
  if (value.empty() || value.size() > 19) return;
  std::uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  t.content_length = length;
}

bool is_final_status(long status) { return status >= 200; }

// The blank line after a final response's headers hands a 2xx body over to the sink.
bool start_sink(Transfer& t) {
  // Does nothing without a sink, when already sinking, or for a 1xx or non-2xx response; those
  // bodies are collected into `body` instead.
  if (t.sink == nullptr || t.sinking || !t.status_line_seen || !is_final_status(t.status) || t.status > 299)
    return true;
  // An absent on_start counts as success.
  Status started = t.sink->on_start ? t.sink->on_start(t.content_length) : Status{};
  if (!started) {
    t.sink_error = std::move(started).error();
    return false;
  }
  t.sinking = true;
  return true;
}

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  parse_status_line(*t, line);
  parse_content_length(*t, line);
  // A bare line break ends one header block. For a final 2xx block it starts the sink; returning 0
  // makes curl abort, with the sink's error kept in sink_error.
  if ((line == "\r\n" || line == "\n") && !start_sink(*t)) return 0;  // fails the transfer
  return size * count;
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Once sinking, every chunk goes to the sink and nothing is kept, so max_body_bytes does not
  // apply.
  if (t->sinking) {
    Status taken = t->sink->on_chunk(std::string_view(data, n));
    if (taken) return n;
    t->sink_error = std::move(taken).error();
    return 0;
  }
  // Example with the 4 MiB default (4194304): holding 4194000 bytes, a 500-byte chunk gives
  // 4194500 > 4194304, so the transfer stops and none of that chunk is kept.
  if (t->body.size() + n > t->max_body_bytes) {
    t->body_too_large = true;
    return 0;  // makes curl fail the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which send_blocking reports
  // as "request abandoned".
  return (t->abort != nullptr && t->abort->load()) ? 1 : 0;
}

Error curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  // When curl filled the error buffer, its detail follows the generic text in parentheses.
  if (detail != nullptr && detail[0] != '\0') text += std::string(" (") + detail + ")";
  return Error(std::move(text));
}

}  // namespace

std::string trim_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// Handles of finished transfers. Each keeps its connection open, so a client that asks again (the
// session poll, every 2 s) reuses it instead of paying a TCP and TLS handshake every time.
struct HttpClient::IdleHandles {
  // At most two idle handles are kept; a further returned handle is destroyed by EasyDeleter,
  // which closes its connection.
  static constexpr std::size_t kKept = 2;
  Mutex mutex;
  std::vector<EasyHandle> handles ZARN_GUARDED_BY(mutex);

  EasyHandle take() {
    {
      // The lock covers only the vector; curl_easy_init runs after it is released.
      MutexLock lock(mutex);
      if (!handles.empty()) {
        EasyHandle handle = std::move(handles.back());
        handles.pop_back();
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void give_back(EasyHandle handle) {
    // Drops every option (some point into the finished transfer's stack); the connection stays.
    curl_easy_reset(handle.get());
    MutexLock lock(mutex);
    if (handles.size() < kKept) handles.push_back(std::move(handle));
  }
};

HttpClient::HttpClient(asio::any_io_executor blocking_executor, HttpClientOptions options)
    : blocking_executor_(std::move(blocking_executor)), options_(options), idle_(std::make_shared<IdleHandles>()) {
  init_curl_once();
}

Result<HttpResponse> HttpClient::send_blocking(const HttpRequest& request, const std::atomic<bool>* abort) const {
  init_curl_once();
  EasyHandle easy = idle_->take();
  if (!easy) return fail("could not create an HTTP request handle");
  CURL* h = easy.get();

  // Transfer and error_buffer live on this stack. curl points at them until give_back resets the
  // handle or the handle is destroyed at return.
  Transfer t;
  t.abort = abort;
  t.max_body_bytes = options_.max_body_bytes;
  if (request.body_sink) t.sink = &*request.body_sink;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  HeaderList headers;
  // curl_slist_append returns the list head, which is a new list on the first call. Ownership
  // moves to that pointer without freeing anything. A failed append leaves the list unchanged, and
  // that header is dropped.
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  if (request.bearer_token) add_header("Authorization: Bearer " + *request.bearer_token);
  if (request.json_body) add_header("Content-Type: application/json");
  add_header("Accept: application/json");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // NOSIGNAL keeps libcurl from using signals for timeouts, which matters when transfers run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a 3xx reaches the caller as the response.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl does not read OpenSSL's SSL_CERT_FILE itself; honour it like the WebSocket does.
  std::optional<std::string> ca_file = env_var("SSL_CERT_FILE");
  if (ca_file && !ca_file->empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  // Together with the next line, this aborts a transfer that averages under 1 byte per second for
  // stall_timeout seconds (60 by default).
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
  // A proxy's CONNECT reply must not look like the server's response to the header callback.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Any method other than "POST" is sent as GET.
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS is not copied: it points into `request`, which outlives the transfer.
    static const std::string kNoBody;
    // With no JSON body an empty body is posted. The static string keeps the pointer valid
    // throughout the transfer.
    const std::string& body = request.json_body ? *request.json_body : kNoBody;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("request abandoned");

  long status = 0;
  // Read before the handle may be given back and reset.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Only handles from successful transfers are reused; after an error, `easy` and its connection
  // are destroyed at return.
  if (code == CURLE_OK) idle_->give_back(std::move(easy));
  // Fails when no response arrived. For example, a refused connection leaves status 0 and fails
  // with curl's text.
  if (code != CURLE_OK && (status == 0 || !t.status_line_seen)) return fail(curl_error(code, error_buffer));

  HttpResponse response;
  response.status = status;
  response.reason = std::move(t.reason);
  // Body errors are checked in this order: sink failure, size limit, a transfer that broke off
  // after the status line (200 followed by a dropped connection), then invalid UTF-8. The status
  // is returned in each case.
  if (t.sink_error) {
    response.body_error = std::move(t.sink_error);
  } else if (t.body_too_large) {
    response.body_error = Error("response body exceeds " + std::to_string(options_.max_body_bytes) + " bytes");
  } else if (code != CURLE_OK) {
    response.body_error = curl_error(code, error_buffer);
  } else if (!t.sinking && !is_valid_utf8(t.body)) {
    response.body_error = Error("response body is not valid UTF-8");
    response.body = lossy_utf8(t.body);
  } else {
    response.body = std::move(t.body);
  }
  return response;
}

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Result<HttpResponse>>)>;
  auto executor = co_await asio::this_coro::executor;
  // Capacity 1 lets the worker's try_send store the single result without waiting for a receiver.
  auto done = std::make_shared<Channel>(executor, 1);
  auto abort = std::make_shared<std::atomic<bool>>(false);
  // If this coroutine is cancelled or destroyed, the blocking transfer is told to give up.
  struct AbortOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~AbortOnExit() { flag->store(true); }
  } guard{abort};

  // The lambda copies the client, sharing idle_, so the transfer does not depend on this client's
  // lifetime. `done` and `abort` stay alive for the worker.
  asio::post(blocking_executor_, [client = *this, request = std::move(request), done, abort]() {
    auto result = client.send_blocking(request, abort.get());
    done->try_send(boost::system::error_code{}, std::optional<Result<HttpResponse>>(std::move(result)));
  });
  // If this wait is cancelled, the coroutine unwinds, guard sets the flag, and the worker later
  // sends into a channel nobody reads.
  auto result = co_await done->async_receive(asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace zarn::net
