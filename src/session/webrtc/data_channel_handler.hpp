#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include "capture/capture_backend.hpp"
#include "clipboard/transfer.hpp"
#include "common/mutex.hpp"
#include "common/session_log.hpp"
#include "common/task_scope.hpp"
#include "session/shared_values.hpp"
#include "session/webrtc/data_channel.hpp"
#include "session/webrtc/session_channels.hpp"
#include "sysinfo/system_info.hpp"

namespace zarn {

class IncomingDataChannel;

inline constexpr std::size_t kMaxClipboardMessageBytes = 1'048'576;
inline constexpr std::size_t kClipboardBufferLimit = 262'144;

// What every data channel of one session shares. Created with the peer connection.
struct DataChannelSession {
  // The session's task group: every task a channel needs runs there, on its strand, and ends
  // when the session cancels the group (or earlier, when its channel or queue closes).
  std::shared_ptr<TaskScope> tasks;
  boost::asio::any_io_executor blocking;  // clipboard calls
  std::shared_ptr<InputCommandChannel> input_commands;
  SessionLogSink log;
  std::vector<capture::DisplayInfo> displays;
  VirtualDesktopBounds bounds;
  sysinfo::SystemInfo system;
  ActiveDisplay active_display;
  NetworkPressure network_pressure;
  input::SharedClipboardSync clipboard;
  std::shared_ptr<Mutex> clipboard_lock;  // held around every call on `clipboard`; shared with the input loop
  std::shared_ptr<ClipboardChannelSlot> clipboard_slot;
  std::shared_ptr<OutboundTextChannel> outbound;
  // One forwarder drains `outbound` at a time: holding the token is holding the lock.
  std::shared_ptr<boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>> forwarder_token;
  // Expires when the peer connection closes (set on the strand): the clipboard watcher, which
  // waits on it between rounds, ends then rather than reading the clipboard once more.
  std::shared_ptr<boost::asio::steady_timer> peer_closing;
};

std::shared_ptr<DataChannelSession> new_data_channel_session(std::shared_ptr<TaskScope> tasks,
                                                             boost::asio::any_io_executor blocking);

enum class ChannelMode { kInput, kPointer, kClipboard };

// One channel's clipboard image receiver, used under its lock.
struct ChannelImageState {
  Mutex lock;
  clipboard::Receiver receiver ZARN_GUARDED_BY(lock);
};

// Handles one message from the technician on `channel` (see the protocol's message table).
// Waits for room in the input command queue, so a slow input loop slows the channel down.
boost::asio::awaitable<void> handle_data_channel_message(const DataChannelSession& session,
                                                         std::shared_ptr<DataChannel> channel, ChannelMode mode,
                                                         ChannelImageState& images, std::string payload);

// The open handler of "input": announcements, then the clipboard watcher and the outbound
// forwarder as tasks of the session's group. The watcher ends with the channel, the forwarder
// when `outbound` closes; both end when the group is cancelled.
boost::asio::awaitable<void> on_input_channel_open(std::shared_ptr<DataChannelSession> session,
                                                   std::shared_ptr<DataChannel> input);

// The data-channel handler: called (on a GStreamer thread) for every channel the technician
// opens; installs the handlers its label calls for, their tasks in the session's group.
void on_technician_data_channel(const std::shared_ptr<DataChannelSession>& session,
                                const std::shared_ptr<IncomingDataChannel>& channel);

// Sends a PNG as clipboard transfer messages on `channel`, waiting while it buffers more than
// kClipboardBufferLimit; fails after 30 s ("Image transfer timed out") or on a send error.
boost::asio::awaitable<Status> send_clipboard_image(std::shared_ptr<DataChannel> channel, std::vector<std::uint8_t> png,
                                                    bool requested);

}  // namespace zarn
