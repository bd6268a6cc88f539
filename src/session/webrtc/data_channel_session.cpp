#include "session/webrtc/data_channel_session.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;

std::shared_ptr<DataChannelSession> new_data_channel_session(std::shared_ptr<TaskScope> tasks,
                                                             asio::any_io_executor blocking,
                                                             std::shared_ptr<SessionShared> shared) {
  auto session = std::make_shared<DataChannelSession>();
  auto executor = tasks->executor();
  session->tasks = std::move(tasks);
  session->blocking = std::move(blocking);
  session->shared = std::move(shared);
  session->clipboard_slot = std::make_shared<ClipboardChannelSlot>();
  session->forwarder_token = std::make_shared<DataChannelSession::ForwarderToken>(executor, 1);
  session->forwarder_token->try_send(boost::system::error_code{});
  session->peer_closing = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  return session;
}

}  // namespace zarn::session::webrtc
