/*
 * Builds the state that one session's parts share, and gives other tasks a way into its outbound
 * text queue that never waits.
 */
#include "session/webrtc/session_shared.hpp"

#include <string>
#include <utility>

namespace zarn::session::webrtc {

SessionShared::SessionShared(const boost::asio::any_io_executor& executor, std::uint32_t first_display,
                             clipboard::ClipboardSync clipboard_sync)
    : active_display(new_active_display(first_display)),
      network_pressure(new_network_pressure()),
      input_commands(executor, kInputCommandCapacity),
      outbound(executor, kOutboundTextCapacity),
      clipboard(std::move(clipboard_sync)) {}

OutboundTextSender outbound_sender(std::shared_ptr<SessionShared> shared) {
  // The lambda holds its own reference, so the queue stays alive while any copy of the sender
  // exists; try_send returns at once.
  return [shared = std::move(shared)](std::string text) {
    return shared->outbound.try_send(boost::system::error_code{}, std::move(text));
  };
}

}  // namespace zarn::session::webrtc
