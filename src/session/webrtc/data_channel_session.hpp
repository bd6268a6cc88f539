#pragma once

#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include "capture/capture_backend.hpp"
#include "common/session_log.hpp"
#include "common/task_scope.hpp"
#include "session/webrtc/session_channels.hpp"
#include "session/webrtc/session_shared.hpp"
#include "sysinfo/system_info.hpp"

namespace zarn::session::webrtc {

// What every data channel of one session works with. Created with the peer connection.
struct DataChannelSession {
  // The session's task group: every task a channel needs runs there, on its strand, and ends
  // when the session cancels the group (or earlier, when its channel or queue closes).
  std::shared_ptr<TaskScope> tasks;
  boost::asio::any_io_executor blocking;  // clipboard calls
  std::shared_ptr<SessionShared> shared;
  SessionLogSink log;
  std::vector<capture::DisplayInfo> displays;
  VirtualDesktopBounds bounds;
  sysinfo::SystemInfo system;
  std::shared_ptr<ClipboardChannelSlot> clipboard_slot;
  // One forwarder drains the outbound queue at a time: holding the token is holding the lock.
  using ForwarderToken = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::shared_ptr<ForwarderToken> forwarder_token;
  // Expires when the peer connection closes (set on the strand): the clipboard watcher, which
  // waits on it between rounds, ends then rather than reading the clipboard once more.
  std::shared_ptr<boost::asio::steady_timer> peer_closing;
};

std::shared_ptr<DataChannelSession> new_data_channel_session(std::shared_ptr<TaskScope> tasks,
                                                             boost::asio::any_io_executor blocking,
                                                             std::shared_ptr<SessionShared> shared);

}  // namespace zarn::session::webrtc
