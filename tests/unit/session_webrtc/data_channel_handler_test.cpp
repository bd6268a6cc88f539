// The data-channel message handler with in-memory channels: what each technician message
// turns into (input commands, shared values, replies, log lines).
#include <future>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipboard/clipboard_sync.hpp"
#include "clipboard/transfer.hpp"
#include "session/webrtc/bounded_message_queue.hpp"
#include "session/webrtc/data_channel_handler.hpp"
#include "session/webrtc/webrtc_peer.hpp"
#include "unit/session_webrtc/fake_data_channel.hpp"

namespace zarn::session::webrtc {
namespace {

using test::FakeDataChannel;
using ::testing::HasSubstr;
// Key order does not matter to readers, so sent messages are compared as values; each text
// must still have its keys in ascending byte order, as everything the agent writes.
using JsonValue = nlohmann::json;  // std::map objects: keys sorted

// Parses each text and requires its compact dump to reproduce the text exactly. Since the parsed
// objects keep keys sorted, any sent text whose keys are out of ascending order, or that carries
// extra whitespace, fails.
std::vector<JsonValue> parsed(const std::vector<std::string>& texts) {
  std::vector<JsonValue> values;
  for (const auto& text : texts) {
    values.push_back(JsonValue::parse(text));
    EXPECT_EQ(values.back().dump(), text) << "keys out of order";
  }
  return values;
}

// Runs the handler with in-memory channels. Session tasks run on io_ in the test thread, the
// handler's pool has a single thread, and the clipboard factory always fails, so no host clipboard
// is touched.
class DataChannelHandlerTest : public ::testing::Test {
 protected:
  // The log is replaced after the session is built, so only lines logged after this point reach
  // lines_.
  DataChannelHandlerTest() {
    session_ = new_data_channel_session(tasks_, pool_.get_executor(), shared_);
    session_->log = std::make_shared<const std::function<void(std::string_view)>>(
        [this](std::string_view line) { lines_.emplace_back(line); });
  }

  // Runs a single message to completion. restart() is needed because io_ has stopped after the
  // previous run, and get() rethrows anything the coroutine threw.
  void handle(const std::shared_ptr<FakeDataChannel>& channel, ChannelMode mode, std::string text) {
    auto done = boost::asio::co_spawn(io_, handle_data_channel_message(*session_, channel, mode, images_, std::move(text)),
                                      boost::asio::use_future);
    io_.restart();
    io_.run();
    done.get();
  }

  // try_receive returns false when no command is ready, so the loop empties the channel without
  // blocking; receives that report an error are skipped.
  std::vector<InputCommand> drain_commands() {
    std::vector<InputCommand> out;
    while (shared_->input_commands.try_receive(
        [&](boost::system::error_code ec, InputCommand command) {
          if (!ec) out.push_back(std::move(command));
        })) {
    }
    return out;
  }

  // Runs `body` on the runtime, then ends the session's tasks as the session's stop does;
  // returns once every task ended.
  void run_then_cancel_tasks(std::function<void()> body) {
    // The body runs inside the coroutine on io_, so any tasks it starts belong to the strand
    // before they are cancelled.
    auto run_then_cancel = [this, body = std::move(body)]() -> boost::asio::awaitable<void> {
      body();
      co_await tasks_->cancel_and_wait();
    };
    auto done = boost::asio::co_spawn(io_, std::move(run_then_cancel), boost::asio::use_future);
    io_.restart();
    io_.run();
    done.get();
  }

  boost::asio::io_context io_;  // run by one thread: the session's strand
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<TaskScope> tasks_ = TaskScope::create(io_.get_executor());
  // The clipboard factory always returns an error, so clipboard work fails instead of reaching a
  // real clipboard.
  std::shared_ptr<SessionShared> shared_ = std::make_shared<SessionShared>(
      io_.get_executor(), 0,
      clipboard::ClipboardSync(
          [] { return Result<std::unique_ptr<clipboard::ClipboardHandle>>(Error("no clipboard in unit tests")); },
          system_clock()));
  std::shared_ptr<DataChannelSession> session_;
  ChannelImageState images_;
  std::vector<std::string> lines_;
  std::shared_ptr<FakeDataChannel> input_ = std::make_shared<FakeDataChannel>("input");
  std::shared_ptr<FakeDataChannel> pointer_ = std::make_shared<FakeDataChannel>("pointer");
  std::shared_ptr<FakeDataChannel> clipboard_ = std::make_shared<FakeDataChannel>("clipboard");
};

// Events from both the input and pointer channels land in the same command channel in arrival
// order; the fractional y survives, and a scroll without coordinates has no x.
TEST_F(DataChannelHandlerTest, InputEventsReachTheInputLoopFromInputAndPointer) {
  handle(input_, ChannelMode::kInput, R"({"type":"mouse-move","x":100,"y":50.5})");
  handle(pointer_, ChannelMode::kPointer, R"({"type":"scroll","delta":-240})");
  auto commands = drain_commands();
  ASSERT_EQ(commands.size(), 2u);
  auto& move = std::get<InputEventCommand>(commands[0]).event;
  EXPECT_EQ(std::get<input::MouseMove>(move), (input::MouseMove{100.0, 50.5}));
  auto& scroll = std::get<input::Scroll>(std::get<InputEventCommand>(commands[1]).event);
  EXPECT_EQ(scroll.delta, -240);
  EXPECT_FALSE(scroll.x.has_value());
}

// Neither message yields a command, and each logs a parse failure that quotes the message text.
TEST_F(DataChannelHandlerTest, MalformedInputIsLoggedWithItsTextAndDropped) {
  handle(input_, ChannelMode::kInput, R"({"type":"mouse-down","button":"left"})");
  handle(input_, ChannelMode::kInput, "not json \"at\" all");
  EXPECT_TRUE(drain_commands().empty());
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_THAT(lines_[0], HasSubstr("Failed to parse data-channel message: "));
  // Quotes inside the logged text appear backslash-escaped.
  EXPECT_THAT(lines_[0], HasSubstr(R"((text="{\"type\":\"mouse-down\",\"button\":\"left\"}"))"));
  EXPECT_THAT(lines_[1], HasSubstr(R"((text="not json \"at\" all"))"));
}

// A text of exactly 4096 bytes is quoted whole. A 1 MiB text is cut near 4 KiB and followed by its
// full byte length.
TEST_F(DataChannelHandlerTest, LongMalformedInputIsLoggedUpTo4KiBWithItsLength) {
  const std::string exact(4096, 'x');
  handle(input_, ChannelMode::kInput, exact);
  std::string huge(1024 * 1024, '\x01');
  // The three-byte euro sign occupies bytes 4094–4096, straddling the 4096 cut; the absence of
  // U+FFFD shows it is never split into an invalid sequence.
  huge.replace(4094, 3, "\xE2\x82\xAC");  // a character across the cut stays whole or goes whole
  handle(input_, ChannelMode::kInput, huge);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_THAT(lines_[0], HasSubstr("(text=\"" + exact + "\")"));
  EXPECT_LT(lines_[1].size(), 4094u * 6 + 200);
  EXPECT_THAT(lines_[1], HasSubstr("\"... (1048576 bytes))"));
  EXPECT_THAT(lines_[1], ::testing::Not(HasSubstr("\uFFFD")));
}

// active_display is reset to 7 before each case, so 7 means the message was ignored. Only "ALL", a
// "+"-prefixed string or a non-negative integer is accepted; a lone "+", "-2", trailing letters, a
// leading space, a fraction and null are all ignored.
TEST_F(DataChannelHandlerTest, DisplaySelectionTable) {
  struct Case {
    const char* index;
    std::uint64_t expected;  // unchanged from 7 when ignored
  };
  const Case cases[] = {
      {R"("ALL")", kAllDisplays}, {R"("+2")", 2}, {"3", 3}, {"-1", 7}, {R"("2a")", 7}, {R"("+")", 7},
      {R"("-2")", 7}, {"4294967296", 0}, {R"("4294967296")", 7}, {"1.5", 7}, {"null", 7}, {R"(" 2")", 7},
  };
  for (const auto& c : cases) {
    shared_->active_display->store(7);
    handle(input_, ChannelMode::kInput, std::string(R"({"type":"display.set_active","index":)") + c.index + "}");
    EXPECT_EQ(shared_->active_display->load(), c.expected) << c.index;
  }
  EXPECT_THAT(lines_, ::testing::Contains("Technician switched to All Displays"));
  EXPECT_THAT(lines_, ::testing::Contains("Technician switched to display 2"));
  // Display selection changes a shared value and queues no input command.
  EXPECT_TRUE(drain_commands().empty());
}

// rtt 350 ms gives level 1, and 12 % loss gives level 2. Unusable fields read as unknown rtt and 0
// % loss, giving level 0, and rtt 600 ms gives level 2. The repeated 350 ms report changes
// nothing, so five messages log four lines.
TEST_F(DataChannelHandlerTest, StreamHealthSetsPressureAndLogsOnlyChanges) {
  struct Case {
    const char* message;
    std::uint64_t level;
  };
  const Case cases[] = {
      {R"({"type":"stream.health","rttMs":350})", 1},
      {R"({"type":"stream.health","rttMs":350})", 1},
      {R"({"type":"stream.health","lossPercent":12})", 2},
      {R"({"type":"stream.health","rttMs":-5,"lossPercent":"x"})", 0},
      {R"({"type":"stream.health","rttMs":600})", 2},
  };
  for (const auto& c : cases) {
    handle(pointer_, ChannelMode::kPointer, c.message);
    EXPECT_EQ(shared_->network_pressure->load(), c.level) << c.message;
  }
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "Technician network pressure changed to constrained (rtt=350ms loss=0.0%)",
                        "Technician network pressure changed to severe (rtt=unknownms loss=12.0%)",
                        "Technician network pressure changed to normal (rtt=unknownms loss=0.0%)",
                        "Technician network pressure changed to severe (rtt=600ms loss=0.0%)",
                    }));
}

// The non-string text is dropped without a command, leaving three commands in arrival order: two
// sets and a copy.
TEST_F(DataChannelHandlerTest, ClipboardRequestsBecomeCommandsAnsweredOnTheirChannel) {
  handle(pointer_, ChannelMode::kPointer, R"({"type":"clipboard.set","text":"hi","paste":true})");
  handle(input_, ChannelMode::kInput, R"({"type":"clipboard","text":"old form"})");
  handle(input_, ChannelMode::kInput, R"({"type":"clipboard.set","text":5})");
  handle(clipboard_, ChannelMode::kClipboard, R"({"type":"clipboard.copy","cut":true})");
  auto commands = drain_commands();
  ASSERT_EQ(commands.size(), 3u);
  auto& set = std::get<ClipboardTextCommand>(commands[0]);
  EXPECT_EQ(set.text, "hi");
  EXPECT_TRUE(set.paste);
  // A command's reply goes back on the channel the request came from, here pointer.
  set.reply->send_text("reply");
  EXPECT_EQ(pointer_->sent(), std::vector<std::string>{"reply"});
  EXPECT_FALSE(std::get<ClipboardTextCommand>(commands[1]).paste);
  EXPECT_TRUE(std::get<CopyRequestCommand>(commands[2]).cut);
}

// The 2 MiB set on the input channel becomes a command. The same set on the clipboard channel is
// refused with a clipboard.error reply on that channel, and a mouse-move there is ignored. None of
// these logs a line.
TEST_F(DataChannelHandlerTest, ClipboardChannelLimitsAndIgnoresInputEvents) {
  std::string big_text(2 * 1024 * 1024, 'a');
  std::string big = R"({"type":"clipboard.set","text":")" + big_text + "\"}";
  handle(input_, ChannelMode::kInput, big);
  handle(clipboard_, ChannelMode::kClipboard, big);
  handle(clipboard_, ChannelMode::kClipboard, R"({"type":"mouse-move","x":1,"y":2})");
  auto commands = drain_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<ClipboardTextCommand>(commands[0]).text.size(), big_text.size());
  EXPECT_EQ(parsed(clipboard_->sent()),
            std::vector<JsonValue>{JsonValue::parse(R"({"type":"clipboard.error","message":"Clipboard message is too large."})")});
  EXPECT_TRUE(lines_.empty());
}

TEST_F(DataChannelHandlerTest, ClipboardImagesAreReassembledOrRefused) {
  std::vector<std::uint8_t> png(30000);
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<std::uint8_t>(i * 7);
  // The image is split into serialized clipboard messages, each handled in order on the clipboard
  // channel, and the reassembled bytes must equal the original 30000.
  auto sequence = clipboard::messages("tech-1", png, true, false);
  while (auto message = sequence.next()) {
    handle(clipboard_, ChannelMode::kClipboard, clipboard::serialize_message(*message));
  }
  auto commands = drain_commands();
  ASSERT_EQ(commands.size(), 1u);
  auto& image = std::get<ClipboardImageCommand>(commands[0]);
  EXPECT_EQ(image.png, png);
  EXPECT_TRUE(image.paste);

  const JsonValue refused =
      JsonValue::parse(R"({"type":"clipboard.error","message":"Incomplete or invalid clipboard image. Paste was not sent."})");
  // A chunk for an unknown id and a bare start are each answered with the same refusal and produce
  // no command.
  handle(clipboard_, ChannelMode::kClipboard, R"({"type":"clipboard.image.chunk","id":"x","index":0,"data":"AAAA"})");
  handle(clipboard_, ChannelMode::kClipboard, R"({"type":"clipboard.image.start","id":"y"})");
  EXPECT_EQ(parsed(clipboard_->sent()), (std::vector<JsonValue>{refused, refused}));
  EXPECT_TRUE(drain_commands().empty());
}

// With the command channel closed, an input event and a clipboard set are both dropped, and the
// last line logged is the drop notice.
TEST_F(DataChannelHandlerTest, AClosedInputLoopDropsEventsWithALogLine) {
  shared_->input_commands.close();
  handle(input_, ChannelMode::kInput, R"({"type":"key-down","key_code":65})");
  handle(input_, ChannelMode::kInput, R"({"type":"clipboard.set","text":"x"})");
  EXPECT_THAT(lines_.back(), HasSubstr("Input event dropped (rx closed?): "));
}

// Opening the input channel sends display.info first and system.info second. Display fields and
// the virtual-desktop bounds are serialised with keys sorted, so x = 0, y = -200, width 3200 and
// height 1280 appear in alphabetical key order.
TEST_F(DataChannelHandlerTest, InputChannelOpenAnnouncesDisplaysAndSystem) {
  session_->displays = {capture::DisplayInfo{"Display 1", 0, 1920, 1080, 0, 0, true},
                        capture::DisplayInfo{"Display 2", 1, 1280, 1024, 1920, -200, false}};
  session_->bounds = VirtualDesktopBounds{0, -200, 3200, 1280};
  session_->system.hostname = "host";
  session_->system.user_name = "tech";
  auto open = [this]() -> boost::asio::awaitable<void> {
    co_await on_input_channel_open(session_, input_);
    co_await tasks_->cancel_and_wait();  // the watcher and the forwarder end here
  };
  auto done = boost::asio::co_spawn(io_, std::move(open), boost::asio::use_future);
  io_.restart();
  io_.run();
  done.get();
  auto sent = input_->sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0],
            R"({"clipboardImages":1,"clipboardPaste":true,"displays":[)"
            R"({"height":1080,"index":0,"name":"Display 1","primary":true,"width":1920,"x":0,"y":0},)"
            R"({"height":1024,"index":1,"name":"Display 2","primary":false,"width":1280,"x":1920,"y":-200}],)"
            R"("type":"display.info","virtualDesktop":{"height":1280,"width":3200,"x":0,"y":-200}})");
  EXPECT_THAT(sent[1], HasSubstr(R"("hostname":"host")"));
  EXPECT_THAT(sent[1], ::testing::StartsWith(R"({"system":{"arch":)"));
  EXPECT_THAT(sent[1], ::testing::EndsWith(R"(},"type":"system.info"})"));
  EXPECT_THAT(lines_, ::testing::ElementsAre("Announced 2 display(s) to technician",
                                             "Announced system info to technician (host=host, user=tech)"));
}

// io_ runs on its own thread because the test blocks waiting for three sent messages. Shutdown has
// an order: closing the channel ends the watcher, closing the outbound queue ends the forwarder,
// and only then does io_.run return so the thread can be joined.
TEST_F(DataChannelHandlerTest, InvalidUtf8InTheAnnouncementsIsReplacedAndTheTasksStillStart) {
  session_->displays = {capture::DisplayInfo{"Display \xff", 0, 800, 600, 0, 0, true}};
  session_->bounds = VirtualDesktopBounds{0, 0, 800, 600};
  session_->system.hostname = "host\xff";
  session_->system.user_name = "tech";
  // The watcher's first tick reaches for the host clipboard.
  auto watcher_ran = std::make_shared<std::promise<void>>();
  auto reached = std::make_shared<std::once_flag>();
  // call_once guards the promise because the watcher may call the factory more than once, and a
  // second set_value would throw.
  shared_->clipboard.with([&](clipboard::ClipboardSync& sync) {
    sync = clipboard::ClipboardSync(
        [watcher_ran, reached] {
          std::call_once(*reached, [&] { watcher_ran->set_value(); });
          return Result<std::unique_ptr<clipboard::ClipboardHandle>>(Error("no clipboard in unit tests"));
        },
        system_clock());
  });
  // Queued before the channel opens; the forwarder later delivers it as the third message.
  ASSERT_TRUE(shared_->outbound.try_send(boost::system::error_code{}, std::string("queued for the technician")));

  auto opened = boost::asio::co_spawn(io_, on_input_channel_open(session_, input_), boost::asio::use_future);
  std::thread runtime([this] { io_.run(); });
  auto sent = input_->wait_for_sent(3);
  // Waits at most 10 s for the watcher's first use of the clipboard factory.
  bool watched = watcher_ran->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  input_->set_state(DataChannel::ReadyState::kClosed);
  shared_->outbound.close();
  runtime.join();  // the watcher ended with its channel, the forwarder with the queue
  opened.get();

  EXPECT_TRUE(watched) << "the clipboard watcher did not start";
  ASSERT_EQ(sent.size(), 3u);
  // The invalid byte 0xFF is sent as U+FFFD, the bytes EF BF BD, in both the display name and the
  // hostname.
  EXPECT_THAT(sent[0], HasSubstr("\"name\":\"Display \xEF\xBF\xBD\""));
  EXPECT_THAT(sent[1], HasSubstr("\"hostname\":\"host\xEF\xBF\xBD\""));
  EXPECT_EQ(sent[2], "queued for the technician");  // the forwarder runs
  EXPECT_THAT(lines_, ::testing::Contains("Announced 1 display(s) to technician"));
}

TEST_F(DataChannelHandlerTest, AChannelWhoseMessagesAreNotHandledDropsBeyondItsBoundWithThrottledLines) {
  // The runtime does not run here, so nothing is handled: everything the technician sends
  // waits, up to the bound.
  on_technician_data_channel(session_, pointer_);
  // 100 messages past the queue bound are pushed. The last drop line reports 1024 waiting, the
  // queue's bound, together with the 100 drops.
  const std::size_t sent = kMaxQueuedChannelMessages + 100;
  for (std::size_t i = 0; i < sent; ++i) pointer_->receive(R"({"type":"mouse-move","x":1,"y":2})");
  std::vector<std::string> drops;
  for (const auto& line : lines_) {
    if (line.starts_with("Dropped a message on data channel 'pointer': ")) drops.push_back(line);
  }
  // Drops 1, 2, 3, 50 and 100 are logged.
  ASSERT_EQ(drops.size(), 5u);
  EXPECT_EQ(drops.back(), "Dropped a message on data channel 'pointer': 1024 are waiting to be handled "
                          "(100 dropped so far)");
  pointer_->set_message_sink({});  // the pump never ran, so it cannot release the channel itself
}

// Expiring peer_closing and closing the outbound queue end the watcher and the forwarder.
// close_and_wait then waits for them without cancelling, and afterwards no task still holds the
// input channel.
TEST_F(DataChannelHandlerTest, ClosingThePeerConnectionEndsTheWatcherAndClosingTheQueueTheForwarder) {
  auto open_then_close = [this]() -> boost::asio::awaitable<void> {
    co_await on_input_channel_open(session_, input_);
    // What closing the peer connection does to them; the group is waited for, not cancelled.
    session_->peer_closing->expires_at(boost::asio::steady_timer::time_point::min());
    shared_->outbound.close();
    (void)co_await tasks_->close_and_wait();
  };
  auto done = boost::asio::co_spawn(io_, std::move(open_then_close), boost::asio::use_future);
  io_.run();
  done.get();
  EXPECT_EQ(input_.use_count(), 1);
}

TEST_F(DataChannelHandlerTest, AChannelsTaskEndsWhenTheChannelClosesAfterHandlingWhatCameBefore) {
  on_technician_data_channel(session_, pointer_);
  pointer_->receive(R"({"type":"mouse-move","x":1,"y":2})");
  pointer_->set_state(DataChannel::ReadyState::kClosed);
  // The message received before the close is still handled, so one command results and the pump
  // then releases the channel.
  io_.restart();
  io_.run();  // returns once the pump's task ended: nothing else runs here
  EXPECT_EQ(drain_commands().size(), 1u);
  EXPECT_EQ(pointer_.use_count(), 1);
  pointer_->set_message_sink({});
}

// Cancelling the group ends every channel task, the second input channel's task included, and each
// channel except the clipboard one is released.
TEST_F(DataChannelHandlerTest, CancellingTheSessionsTasksEndsEveryChannelTaskAndReleasesTheChannels) {
  auto other_input = std::make_shared<FakeDataChannel>("input");
  run_then_cancel_tasks([&] {
    on_technician_data_channel(session_, input_);
    on_technician_data_channel(session_, pointer_);
    on_technician_data_channel(session_, clipboard_);
    // A second "input" channel's forwarder waits for the first one's token.
    on_technician_data_channel(session_, other_input);
  });
  // Nothing of the session holds a channel any more, except the clipboard slot.
  EXPECT_EQ(input_.use_count(), 1);
  EXPECT_EQ(pointer_.use_count(), 1);
  EXPECT_EQ(other_input.use_count(), 1);
  EXPECT_EQ(clipboard_.use_count(), 2);
  // A task started once the group is closed never runs.
  on_technician_data_channel(session_, pointer_);
  io_.restart();
  io_.run();
  // The late task never ran, so it holds no reference to the channel.
  EXPECT_EQ(pointer_.use_count(), 1);
  pointer_->receive(R"({"type":"mouse-move","x":1,"y":2})");  // goes nowhere
  pointer_->set_message_sink({});
}

// The limits are 3 messages and 10 bytes. "abcd" + "efgh" = 8, so "ijk" would make 11 and is
// dropped, while "ij" fills exactly 10. The empty string fails on count alone. Popping "abcd"
// frees a slot and 4 bytes, so "klmn" fits. Pops are strictly FIFO, and an empty queue returns
// nullopt with 0 bytes held.
TEST(BoundedMessageQueue, DropsWhatExceedsTheCountOrTheBytesAndKeepsOrder) {
  BoundedMessageQueue queue(3, 10);
  EXPECT_TRUE(queue.push("abcd"));
  EXPECT_TRUE(queue.push("efgh"));
  EXPECT_FALSE(queue.push("ijk"));  // 11 bytes
  EXPECT_TRUE(queue.push("ij"));
  EXPECT_FALSE(queue.push(""));  // a fourth message
  EXPECT_EQ(queue.dropped(), 2u);
  EXPECT_EQ(queue.pop(), "abcd");
  EXPECT_TRUE(queue.push("klmn"));
  EXPECT_EQ(queue.pop(), "efgh");
  EXPECT_EQ(queue.pop(), "ij");
  EXPECT_EQ(queue.pop(), "klmn");
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_EQ(queue.bytes(), 0u);
  // The largest message the peer accepts always fits an empty channel queue.
  BoundedMessageQueue channel;
  // A default-constructed queue accepts a message of kMaxIncomingMessageBytes.
  EXPECT_TRUE(channel.push(std::string(kMaxIncomingMessageBytes, 'x')));
}

}  // namespace
}  // namespace zarn::session::webrtc
