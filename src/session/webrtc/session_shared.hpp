#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "clipboard/clipboard_sync.hpp"
#include "common/locked.hpp"
#include "session/shared_values.hpp"
#include "session/webrtc/session_channels.hpp"

namespace zarn::session::webrtc {

// What the parts of one session share: the data-channel handlers and the peer's callbacks write
// the values and fill the queues, the input loop and the outbound forwarder drain the queues, and
// the capture workers read the values and feed the outbound queue. The session's owner creates it
// before the peer connection and hands each part one reference.
struct SessionShared {
  // The queues run on `executor` (the session's strand); the technician first views `first_display`.
  SessionShared(const boost::asio::any_io_executor& executor, std::uint32_t first_display,
                clipboard::ClipboardSync clipboard_sync = clipboard::ClipboardSync());

  ActiveDisplay active_display;
  NetworkPressure network_pressure;
  // Technician input and clipboard writes, from the data-channel handlers to the input loop.
  InputCommandChannel input_commands;
  // Texts other tasks want sent on "input" (cursor shapes), drained by one forwarder.
  OutboundTextChannel outbound;
  // The session's one clipboard synchroniser, used by the clipboard watcher and the input loop.
  // A call on it can take seconds: it is made on the blocking pool, never on the runtime.
  Locked<clipboard::ClipboardSync> clipboard;
};

// A sender into `shared`'s outbound queue that never waits: false when the text was dropped (the
// queue is full or closed). Callable from any thread.
OutboundTextSender outbound_sender(std::shared_ptr<SessionShared> shared);

}  // namespace zarn::session::webrtc
