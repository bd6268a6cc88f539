#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "session/webrtc/data_channel.hpp"

namespace zarn::session::webrtc {

inline constexpr std::size_t kClipboardBufferLimit = 262'144;

// Sends a PNG as clipboard transfer messages on `channel`, waiting while it buffers more than
// kClipboardBufferLimit; fails after 30 s ("Image transfer timed out") or on a send error.
boost::asio::awaitable<Status> send_clipboard_image(std::shared_ptr<DataChannel> channel, std::vector<std::uint8_t> png,
                                                    bool requested);

}  // namespace zarn::session::webrtc
