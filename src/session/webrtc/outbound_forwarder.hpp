#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "session/webrtc/data_channel.hpp"
#include "session/webrtc/data_channel_session.hpp"

namespace zarn::session::webrtc {

// Sends the texts of the shared outbound queue on `input` while it is open (dropping them while
// it is still connecting). One forwarder runs at a time: a second "input" channel's waits for the
// first one's end. Ends when the queue closes, when `input` has closed or when the session's group
// is cancelled.
boost::asio::awaitable<void> run_outbound_forwarder(std::shared_ptr<DataChannelSession> session,
                                                    std::shared_ptr<DataChannel> input);

}  // namespace zarn::session::webrtc
