#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/process.hpp"

namespace zarn::test {

// One HTTP exchange with the development control plane.
struct HttpReply {
  long status = 0;
  std::string body;
};

// The development control plane (tools/control-plane/server.js) run as a child process for one
// test: started on a free loopback port, driven through its admin API, stopped on destruction.
// Needs `node` on PATH and tools/node_modules (scripts/install-deps). Throws std::runtime_error
// when the server cannot start; under CI=true tests must fail, not skip.
// Not thread-safe: call it from the test's thread.
class DevControlPlane {
 public:
  struct Options {
    bool tls = false;       // serve https/wss with a certificate from a fresh test CA
    std::string data_file;  // empty: state in memory only
  };
  explicit DevControlPlane(Options options);
  DevControlPlane() : DevControlPlane(Options{}) {}
  ~DevControlPlane();
  DevControlPlane(const DevControlPlane&) = delete;
  DevControlPlane& operator=(const DevControlPlane&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
  const std::string& base_url() const { return base_url_; }
  const std::string& admin_token() const { return admin_token_; }
  // With TLS: the CA certificate a client must trust (give the agent SSL_CERT_FILE=ca_file()).
  // Empty without TLS.
  const std::string& ca_file() const { return ca_file_; }

  // Any request to the server; `bearer` empty sends no authorization header. Never throws for
  // an HTTP status; throws when the request cannot be made.
  HttpReply request(const std::string& method, const std::string& path, const std::string& body = {},
                    const std::string& bearer = {}) const;
  // An admin call; throws unless the status is 2xx. `body` null sends no body.
  Json admin(const std::string& method, const std::string& path, const Json& body = nullptr) const;

  struct EnrollmentToken {
    std::string token;
    std::string tenant_id;
    std::string tenant_name;
  };
  EnrollmentToken create_token(const std::string& tenant_name, const std::string& tenant_id = {},
                               const std::string& customer_org_id = {}, const std::string& customer_org_name = {}) const;

  struct Registration {
    std::string registration_id;
    std::string device_id;
    std::string api_key;
    std::string tenant_id;
    std::string tenant_name;
    std::string installation_id;
  };
  // Issues a registration without the enrollment exchange (credentials for connection tests).
  Registration create_registration(const std::string& tenant_name, const std::string& installation_id = {}) const;
  void revoke(const std::string& registration_id) const;

  Json devices() const;      // the "devices" array
  Json connections() const;  // the "connections" array
  int connection_count(const std::string& device_id) const;

  // "auto" pushes when the device is connected, else queues for the poll; "push"; "poll".
  std::string request_session(const std::string& device_id, const std::string& delivery = "auto") const;
  Json session(const std::string& session_id) const;
  // Envelopes recorded for the session; `direction` "from-agent", "to-agent" or empty for both.
  std::vector<Json> messages_for_session(const std::string& session_id, const std::string& direction = "from-agent") const;
  // Sends a technician-side message ("session.offer", "session.ended", ...) to the session's agent.
  void send_to_session(const std::string& session_id, const std::string& type, const Json& payload) const;
  // Sends to every open socket of the device; returns how many sockets got it.
  int send_to_device(const std::string& device_id, const Json& message) const;
  int send_text_to_device(const std::string& device_id, const std::string& text) const;
  // The last `count` messages between the server and the device, one line each (for failure
  // reports).
  std::string recent_device_messages(const std::string& device_id, std::size_t count = 20) const;
  // Ends the device's sockets: terminate = TCP reset without a close frame, else a close frame.
  int drop_agent_connections(const std::string& device_id, bool terminate = true) const;

  // Every poll (of one device when given) answers `status` with `body` until cleared.
  void set_poll_failure(int status, const std::string& body = {}, const std::string& device_id = {}) const;
  void clear_poll_failure() const;
  void set_ice_servers(const Json& body, int status = 200) const;
  void set_ice_servers_raw(const std::string& body, int status = 200) const;
  void set_manifest(const Json& body, int status = 200) const;
  void set_manifest_raw(const std::string& body, int status = 200) const;
  struct Download {
    std::string url;
    std::string sha256;
  };
  Download upload_download(const std::string& name, const std::string& bytes) const;
  // Publishes `package` as release `version` of `platform`: the manifest then offers exactly that
  // entry, with the package's URL and SHA-256.
  Download publish_release(const std::string& package, const std::string& version, const std::string& format = "deb",
                           const std::string& platform = "linux") const;

  // Events (see tools/README.md): filter keys "kind", "deviceId", "sessionId", "type".
  std::uint64_t last_event_seq() const;
  // The first event after `after` that matches, or nullopt after `timeout`.
  std::optional<Json> wait_for_event(const std::map<std::string, std::string>& filter, std::uint64_t after,
                                     std::chrono::milliseconds timeout) const;
  // The agent's first message of `type` in the session (also when it arrived before the call).
  std::optional<Json> wait_for_agent_message(const std::string& session_id, const std::string& type,
                                             std::chrono::milliseconds timeout) const;
  // True once the device has an open socket (also when it already had one).
  bool wait_for_connection(const std::string& device_id, std::chrono::milliseconds timeout) const;
  // The device of an agent that is connected or connects within `timeout`.
  std::optional<std::string> wait_for_connected_device(std::chrono::milliseconds timeout) const;

 private:
  std::string url_for(const std::string& path) const;

  std::string temp_dir_;
  std::string ca_file_;
  std::string admin_token_;
  std::string base_url_;
  int stdout_fd_ = -1;
  ChildProcess process_;
};

}  // namespace zarn::test
