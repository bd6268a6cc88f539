#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "session/webrtc/data_channel.hpp"
#include "session/webrtc/data_channel_session.hpp"

namespace zarn::session::webrtc {

// Reports host clipboard changes to the technician: every 500 ms, while `input` is open, reads
// the shared clipboard on the blocking pool and sends what changed (text on "input" or, once the
// technician opened one, text and images on "clipboard"). Ends when `input` closes, when the
// peer connection closes or when the session's group is cancelled.
boost::asio::awaitable<void> run_clipboard_watcher(std::shared_ptr<DataChannelSession> session,
                                                   std::shared_ptr<DataChannel> input);

}  // namespace zarn::session::webrtc
