// The data-channel message handler on arbitrary technician input, on every channel kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "clipboard/clipboard_sync.hpp"
#include "session/webrtc/data_channel_handler.hpp"

namespace {

class NullChannel final : public zarn::DataChannel {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static boost::asio::io_context io;
  static auto session = [] {
    auto s = zarn::new_data_channel_session(zarn::TaskScope::create(io.get_executor()), io.get_executor());
    s->active_display = zarn::new_active_display(0);
    s->clipboard = std::make_shared<zarn::clipboard::ClipboardSync>(
        [] { return zarn::Result<std::unique_ptr<zarn::clipboard::ClipboardHandle>>(zarn::Error("none")); },
        zarn::system_clock());
    return s;
  }();
  static auto channel = std::make_shared<NullChannel>("clipboard");
  static zarn::ChannelImageState images;
  if (size == 0) return 0;
  auto mode = static_cast<zarn::ChannelMode>(data[0] % 3);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  boost::asio::co_spawn(io, zarn::handle_data_channel_message(*session, channel, mode, images, std::move(text)),
                        boost::asio::detached);
  io.restart();
  io.run();
  // Keep the command queue from filling up.
  while (session->input_commands->try_receive([](boost::system::error_code, zarn::input::InputCommand) {})) {
  }
  return 0;
}
