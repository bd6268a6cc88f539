// The data-channel message handler on arbitrary technician input, on every channel kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "clipboard/clipboard_sync.hpp"
#include "session/webrtc/data_channel_handler.hpp"
#include "session/webrtc/data_channel_session.hpp"
#include "session/webrtc/session_shared.hpp"

namespace {

namespace webrtc = zarn::session::webrtc;

// Reports itself open with nothing buffered and accepts every send_text without sending it
// anywhere, so the handler's replies are dropped.
class NullChannel final : public webrtc::DataChannel {
 public:
  explicit NullChannel(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  ReadyState ready_state() const override { return ReadyState::kOpen; }
  std::uint64_t buffered_amount() const override { return 0; }
  zarn::Status send_text(std::string_view) override { return {}; }

 private:
  std::string label_;
};

}  // namespace

// The statics are built on the first input only, so session, shared and image state carry over
// from one input to the next. The clipboard source always fails with an error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static boost::asio::io_context io;
  static auto shared = std::make_shared<webrtc::SessionShared>(
      io.get_executor(), 0,
      zarn::clipboard::ClipboardSync(
          [] { return zarn::Result<std::unique_ptr<zarn::clipboard::ClipboardHandle>>(zarn::Error("none")); },
          zarn::system_clock()));
  static auto session =
      webrtc::new_data_channel_session(zarn::TaskScope::create(io.get_executor()), io.get_executor(), shared);
  static auto channel = std::make_shared<NullChannel>("clipboard");
  static webrtc::ChannelImageState images;
  // An empty input has no mode byte and is skipped.
  if (size == 0) return 0;
  // The first byte picks one of three modes (its value mod 3), and the remaining bytes are the
  // message text.
  auto mode = static_cast<webrtc::ChannelMode>(data[0] % 3);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  boost::asio::co_spawn(io, webrtc::handle_data_channel_message(*session, channel, mode, images, std::move(text)),
                        boost::asio::detached);
  // The previous run() left the context stopped, so restart() is needed before run() can process
  // this input's coroutine to completion.
  io.restart();
  io.run();
  // Keep the command queue from filling up.
  while (shared->input_commands.try_receive([](boost::system::error_code, webrtc::InputCommand) {})) {
  }
  return 0;
}
