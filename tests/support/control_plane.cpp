#include "support/control_plane.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/temp.hpp"

namespace zarn::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);

// Reads one line from `fd`, waiting at most until `deadline`; empty on end of file or time-out.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return {};
    char c = 0;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string url_encode(const std::string& text) {
  std::string out;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

Json parse_or_throw(const std::string& text, const std::string& what) {
  auto parsed = parse_json(text);
  if (!parsed) throw std::runtime_error(what + ": " + parsed.error().render() + ": " + text);
  return std::move(parsed).value();
}

}  // namespace

DevControlPlane::DevControlPlane(Options options) : admin_token_(random_hex(24)) {
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  temp_dir_ = make_temp_dir("zarn-cp");
  // --exit-with-parent: a test that crashes must not leave the server behind.
  std::vector<std::string> argv = {"node", std::string(ZARN_SOURCE_DIR) + "/tools/control-plane/server.js", "--port",
                                   "0", "--exit-with-parent"};
  if (options.tls) {
    auto made = run_command({std::string(ZARN_SOURCE_DIR) + "/tools/control-plane/make-test-ca.sh", temp_dir_});
    if (made.exit_status != 0) throw std::runtime_error("make-test-ca.sh failed");
    ca_file_ = temp_dir_ + "/ca.pem";
    argv.insert(argv.end(), {"--tls", "--cert", temp_dir_ + "/server.pem", "--key", temp_dir_ + "/server.key"});
  }
  if (!options.data_file.empty()) argv.insert(argv.end(), {"--data", options.data_file});

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The admin token goes through the environment so it does not show in the process list.
  process_ = ChildProcess::start(argv, {{"ZARN_DEV_ADMIN_TOKEN", admin_token_}}, fds[1], -1);
  ::close(fds[1]);
  stdout_fd_ = fds[0];

  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  const std::string prefix = "LISTENING ";
  for (auto line = read_line(stdout_fd_, deadline); !line.empty(); line = read_line(stdout_fd_, deadline)) {
    if (line.rfind(prefix, 0) == 0) {
      base_url_ = line.substr(prefix.size());
      break;
    }
  }
  if (base_url_.empty()) {
    process_.stop(SIGKILL, std::chrono::seconds(1));
    ::close(stdout_fd_);
    std::filesystem::remove_all(temp_dir_);
    throw std::runtime_error(
        "development control plane did not start (is node installed and tools/node_modules present? run "
        "scripts/install-deps)");
  }
}

DevControlPlane::~DevControlPlane() {
  process_.stop(SIGTERM, std::chrono::seconds(5));
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(temp_dir_, ignored);
}

std::string DevControlPlane::url_for(const std::string& path) const { return base_url_ + path; }

HttpReply DevControlPlane::request(const std::string& method, const std::string& path, const std::string& body,
                                   const std::string& bearer) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw std::runtime_error("curl_slist_append failed");
    static_cast<void>(headers.release());
    headers.reset(grown);
  };
  if (!bearer.empty()) add_header("Authorization: Bearer " + bearer);
  add_header("Content-Type: application/json");
  add_header("Expect:");

  HttpReply reply;
  const std::string url = url_for(path);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Long enough for the longest admin long poll (30 s) plus slack.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 40000L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  if (!body.empty() || method == "POST" || method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) throw std::runtime_error(method + " " + path + " failed: " + curl_easy_strerror(code));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

Json DevControlPlane::admin(const std::string& method, const std::string& path, const Json& body) const {
  auto reply = request(method, path, body.is_null() ? std::string() : to_compact_json(body), admin_token_);
  if (reply.status < 200 || reply.status > 299) {
    throw std::runtime_error(method + " " + path + " returned " + std::to_string(reply.status) + ": " + reply.body);
  }
  return parse_or_throw(reply.body, method + " " + path);
}

DevControlPlane::EnrollmentToken DevControlPlane::create_token(const std::string& tenant_name,
                                                               const std::string& tenant_id,
                                                               const std::string& customer_org_id,
                                                               const std::string& customer_org_name) const {
  Json body = {{"tenantName", tenant_name}};
  if (!tenant_id.empty()) body["tenantId"] = tenant_id;
  if (!customer_org_id.empty()) body["customerOrgId"] = customer_org_id;
  if (!customer_org_name.empty()) body["customerOrgName"] = customer_org_name;
  Json reply = admin("POST", "/admin/tokens", body);
  return {reply.at("token").get<std::string>(), reply.at("tenantId").get<std::string>(),
          reply.at("tenantName").get<std::string>()};
}

DevControlPlane::Registration DevControlPlane::create_registration(const std::string& tenant_name,
                                                                   const std::string& installation_id) const {
  Json body = {{"tenantName", tenant_name}};
  if (!installation_id.empty()) body["installationId"] = installation_id;
  Json r = admin("POST", "/admin/registrations", body);
  return {r.at("registrationId").get<std::string>(), r.at("deviceId").get<std::string>(),
          r.at("apiKey").get<std::string>(),         r.at("tenantId").get<std::string>(),
          r.at("tenantName").get<std::string>(),     r.at("installationId").get<std::string>()};
}

void DevControlPlane::revoke(const std::string& registration_id) const {
  admin("POST", "/admin/registrations/" + url_encode(registration_id) + "/revoke");
}

Json DevControlPlane::devices() const { return admin("GET", "/admin/devices").at("devices"); }

Json DevControlPlane::connections() const { return admin("GET", "/admin/connections").at("connections"); }

int DevControlPlane::connection_count(const std::string& device_id) const {
  int count = 0;
  for (const auto& c : connections()) {
    if (c.at("deviceId") == device_id) ++count;
  }
  return count;
}

std::string DevControlPlane::request_session(const std::string& device_id, const std::string& delivery) const {
  Json reply = admin("POST", "/admin/sessions", {{"deviceId", device_id}, {"delivery", delivery}});
  return reply.at("sessionId").get<std::string>();
}

Json DevControlPlane::session(const std::string& session_id) const {
  return admin("GET", "/admin/sessions/" + url_encode(session_id));
}

std::vector<Json> DevControlPlane::messages_for_session(const std::string& session_id,
                                                        const std::string& direction) const {
  std::string path = "/admin/sessions/" + url_encode(session_id) + "/messages";
  if (!direction.empty()) path += "?direction=" + url_encode(direction);
  std::vector<Json> out;
  const Json reply = admin("GET", path);
  for (const auto& entry : reply.at("messages")) {
    if (entry.contains("message")) out.push_back(entry.at("message"));
  }
  return out;
}

void DevControlPlane::send_to_session(const std::string& session_id, const std::string& type,
                                      const Json& payload) const {
  admin("POST", "/admin/sessions/" + url_encode(session_id) + "/send", {{"type", type}, {"payload", payload}});
}

int DevControlPlane::send_to_device(const std::string& device_id, const Json& message) const {
  Json reply = admin("POST", "/admin/devices/" + url_encode(device_id) + "/send", {{"message", message}});
  return reply.at("sent").get<int>();
}

int DevControlPlane::send_text_to_device(const std::string& device_id, const std::string& text) const {
  Json reply = admin("POST", "/admin/devices/" + url_encode(device_id) + "/send", {{"text", text}});
  return reply.at("sent").get<int>();
}

std::string DevControlPlane::recent_device_messages(const std::string& device_id, std::size_t count) const {
  Json reply = admin("GET", "/admin/devices/" + url_encode(device_id) + "/messages");
  const Json& all = reply["messages"];
  std::string out;
  for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) {
    const Json& entry = all[i];
    const Json& message = entry.contains("message") ? entry["message"] : Json(entry.value("text", ""));
    out += entry.value("at", "") + " " + entry.value("direction", "") + " " +
           (message.is_object() ? message.value("type", "") + " " + message.value("sessionId", "") : message.dump()) +
           "\n";
  }
  return out;
}

int DevControlPlane::drop_agent_connections(const std::string& device_id, bool terminate) const {
  Json reply = admin("POST", "/admin/devices/" + url_encode(device_id) + "/drop",
                     {{"mode", terminate ? "terminate" : "close"}});
  return reply.at("dropped").get<int>();
}

void DevControlPlane::set_poll_failure(int status, const std::string& body, const std::string& device_id) const {
  Json request_body = {{"status", status}};
  if (!body.empty()) request_body["body"] = body;
  if (!device_id.empty()) request_body["deviceId"] = device_id;
  admin("PUT", "/admin/poll-failure", request_body);
}

void DevControlPlane::clear_poll_failure() const { admin("DELETE", "/admin/poll-failure"); }

void DevControlPlane::set_ice_servers(const Json& body, int status) const {
  admin("PUT", "/admin/ice-servers", {{"status", status}, {"body", body}});
}

void DevControlPlane::set_ice_servers_raw(const std::string& body, int status) const {
  admin("PUT", "/admin/ice-servers", {{"status", status}, {"rawBody", body}});
}

void DevControlPlane::set_manifest(const Json& body, int status) const {
  admin("PUT", "/admin/manifest", {{"status", status}, {"body", body}});
}

void DevControlPlane::set_manifest_raw(const std::string& body, int status) const {
  admin("PUT", "/admin/manifest", {{"status", status}, {"rawBody", body}});
}

DevControlPlane::Download DevControlPlane::upload_download(const std::string& name, const std::string& bytes) const {
  auto reply = request("PUT", "/admin/downloads/" + url_encode(name), bytes, admin_token_);
  if (reply.status != 200) throw std::runtime_error("upload failed: " + reply.body);
  Json json = parse_or_throw(reply.body, "upload");
  return {json.at("url").get<std::string>(), json.at("sha256").get<std::string>()};
}

DevControlPlane::Download DevControlPlane::publish_release(const std::string& package, const std::string& version,
                                                           const std::string& format, const std::string& platform) const {
  auto reply = request("PUT", "/admin/releases/" + url_encode(platform) + "?version=" + url_encode(version) +
                                  "&format=" + url_encode(format),
                       package, admin_token_);
  if (reply.status != 200) throw std::runtime_error("publishing the release failed: " + reply.body);
  Json json = parse_or_throw(reply.body, "release");
  return {json.at("url").get<std::string>(), json.at("sha256").get<std::string>()};
}

std::uint64_t DevControlPlane::last_event_seq() const {
  return admin("GET", "/admin/events?timeoutMs=0").at("lastSeq").get<std::uint64_t>();
}

std::optional<Json> DevControlPlane::wait_for_event(const std::map<std::string, std::string>& filter,
                                                    std::uint64_t after,
                                                    std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The server caps one long poll at 30 s; longer waits take several.
    auto slice = std::min<std::int64_t>(left.count(), 30000);
    std::string path = "/admin/events?after=" + std::to_string(after) + "&timeoutMs=" + std::to_string(slice);
    for (const auto& [key, value] : filter) path += "&" + url_encode(key) + "=" + url_encode(value);
    Json events = admin("GET", path).at("events");
    if (!events.empty()) return events.front();
  }
}

std::optional<Json> DevControlPlane::wait_for_agent_message(const std::string& session_id, const std::string& type,
                                                            std::chrono::milliseconds timeout) const {
  auto event = wait_for_event({{"kind", "agent-message"}, {"sessionId", session_id}, {"type", type}}, 0, timeout);
  if (!event) return std::nullopt;
  return event->at("message");
}

bool DevControlPlane::wait_for_connection(const std::string& device_id, std::chrono::milliseconds timeout) const {
  // Read the sequence first so a connection made between the check and the wait is not missed.
  auto after = last_event_seq();
  if (connection_count(device_id) > 0) return true;
  return wait_for_event({{"kind", "agent-connected"}, {"deviceId", device_id}}, after, timeout).has_value();
}

std::optional<std::string> DevControlPlane::wait_for_connected_device(std::chrono::milliseconds timeout) const {
  auto after = last_event_seq();
  for (const auto& device : devices()) {
    if (device.value("connections", 0) > 0) return device.at("deviceId").get<std::string>();
  }
  auto event = wait_for_event({{"kind", "agent-connected"}}, after, timeout);
  if (!event) return std::nullopt;
  return event->at("deviceId").get<std::string>();
}

}  // namespace zarn::test
