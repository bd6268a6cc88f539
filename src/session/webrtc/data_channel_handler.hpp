#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "clipboard/transfer.hpp"
#include "common/mutex.hpp"
#include "session/webrtc/data_channel.hpp"
#include "session/webrtc/data_channel_session.hpp"

namespace zarn::session::webrtc {

class IncomingDataChannel;

inline constexpr std::size_t kMaxClipboardMessageBytes = 1'048'576;

enum class ChannelMode { kInput, kPointer, kClipboard };

// One channel's clipboard image receiver, used under its lock.
struct ChannelImageState {
  Mutex lock;
  clipboard::Receiver receiver ZARN_GUARDED_BY(lock);
};

// Handles one message from the technician on `channel`: on "clipboard", a message over 1 MiB is
// refused and image transfer messages are reassembled; on every channel the control messages
// (clipboard set and copy, stream health, display selection) are applied; on "input" and
// "pointer" anything else is an input event for the input loop. Waits for room in the input
// command queue, so a slow input loop slows the channel down.
boost::asio::awaitable<void> handle_data_channel_message(const DataChannelSession& session,
                                                         std::shared_ptr<DataChannel> channel, ChannelMode mode,
                                                         ChannelImageState& images, std::string payload);

// The open handler of "input": announcements, then the clipboard watcher and the outbound
// forwarder as tasks of the session's group. The watcher ends with the channel, the forwarder
// when the shared outbound queue closes; both end when the group is cancelled.
boost::asio::awaitable<void> on_input_channel_open(std::shared_ptr<DataChannelSession> session,
                                                   std::shared_ptr<DataChannel> input);

// The data-channel handler: called (on a GStreamer thread) for every channel the technician
// opens; installs the handlers its label calls for, their tasks in the session's group.
void on_technician_data_channel(const std::shared_ptr<DataChannelSession>& session,
                                const std::shared_ptr<IncomingDataChannel>& channel);

}  // namespace zarn::session::webrtc
