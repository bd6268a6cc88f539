#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "agent/events/app_event_channel.hpp"
#include "app/local_command.hpp"
#include "common/loopback_admission.hpp"
#include "common/owned_tasks.hpp"

namespace zarn::app {

struct LocalCommandListenerOptions {
  std::uint16_t port = local_command_port();
  // Commands are taken from this user and root only: another local user could otherwise push an
  // enrollment request into this user's window.
  uid_t owner_uid = ::geteuid();
  // A launcher that sends nothing for this long, or a line longer than this, is dropped.
  std::chrono::milliseconds read_timeout{5000};
  std::size_t max_request_bytes = 8192;
  AdmissionCaps caps;
};

// The first desktop instance's end of the launch hand-over. Each accepted connection carries one
// command line, which becomes ActivateWindow or EnrollmentHandoff on the application's channel;
// anything malformed is dropped without a trace, a refused peer with a throttled warning. The
// peer's account is looked up before anything is read; connections over the caps are closed at
// once.
class LocalCommandListener {
 public:
  // Binds 127.0.0.1:<port> now and accepts on `executor`. None when the port cannot be bound
  // (usually because another instance holds it); the window then runs without the channel.
  static std::unique_ptr<LocalCommandListener> start(const boost::asio::any_io_executor& executor,
                                                     std::shared_ptr<agent::AppEventChannel> events,
                                                     LocalCommandListenerOptions options = {});

  LocalCommandListener(const LocalCommandListener&) = delete;
  LocalCommandListener& operator=(const LocalCommandListener&) = delete;
  // Stops accepting and ends the connections being served, waiting for both; the listening
  // socket is closed when this returns (unless the runtime no longer runs anything).
  ~LocalCommandListener();

  std::uint16_t port() const { return port_; }

  struct Shared;

 private:
  LocalCommandListener(std::shared_ptr<Shared> shared, std::unique_ptr<OwnedTasks> tasks, std::uint16_t port)
      : shared_(std::move(shared)), tasks_(std::move(tasks)), port_(port) {}

  std::shared_ptr<Shared> shared_;
  // The accept loop, which owns the connections.
  std::unique_ptr<OwnedTasks> tasks_;
  std::uint16_t port_;
};

// Root and the instance's own user may hand over commands.
bool local_peer_allowed(uid_t peer_uid, uid_t owner_uid);

}  // namespace zarn::app
