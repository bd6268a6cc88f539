// The input loop with a recording injector and an in-memory clipboard.
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipboard/clipboard_sync.hpp"
#include "session/webrtc/input_loop.hpp"
#include "unit/session_webrtc/fake_data_channel.hpp"

namespace zarn::session::webrtc {
namespace {

using ::testing::ElementsAre;

struct Recorded {
  std::vector<std::string> calls;
  std::function<void(const std::string&)> observer;  // called after each call, on the loop's thread
  void record(std::string call) {
    calls.push_back(std::move(call));
    if (observer) observer(calls.back());
  }
};

class RecordingInjector final : public input::InputInjector {
 public:
  explicit RecordingInjector(std::shared_ptr<Recorded> out) : out_(std::move(out)) {}
  std::string name() const override { return "recording"; }
  Status inject_pointer(std::int32_t x, std::int32_t y) override {
    out_->record("move " + std::to_string(x) + "," + std::to_string(y));
    return {};
  }
  Status inject_mouse_button(input::MouseButton button, bool down) override {
    out_->record(std::string(down ? "down " : "up ") + std::string(input::to_string(button)));
    return {};
  }
  Status inject_scroll(std::int32_t delta) override {
    out_->record("scroll " + std::to_string(delta));
    return {};
  }
  Status inject_keyboard(std::uint16_t key_code, bool down) override {
    out_->record(std::string(down ? "key-down " : "key-up ") + std::to_string(key_code));
    return {};
  }

 private:
  std::shared_ptr<Recorded> out_;
};

class MemoryClipboard final : public clipboard::ClipboardHandle {
 public:
  explicit MemoryClipboard(std::shared_ptr<std::string> text) : text_(std::move(text)) {}
  Result<std::string> get_text() override { return *text_; }
  Status set_text(std::string_view text) override {
    *text_ = text;
    return {};
  }
  Result<std::shared_ptr<const clipboard::RgbaImage>> get_image() override {
    return std::shared_ptr<const clipboard::RgbaImage>();
  }
  Status set_image(const clipboard::RgbaImage&) override { return fail("no images here"); }

 private:
  std::shared_ptr<std::string> text_;
};

// The reply of the run's last command: the loop has taken everything queued before it, so
// closing the queue now ends the run without discarding anything.
class CloseQueueOnReply final : public ReplyChannel {
 public:
  explicit CloseQueueOnReply(std::shared_ptr<SessionShared> shared) : shared_(std::move(shared)) {}
  bool send_text(std::string) override {
    shared_->input_commands.close();
    return true;
  }

 private:
  std::shared_ptr<SessionShared> shared_;
};

clipboard::ClipboardSync memory_clipboard(std::shared_ptr<std::string> text) {
  return clipboard::ClipboardSync(
      [text = std::move(text)]() -> Result<std::unique_ptr<clipboard::ClipboardHandle>> {
        return std::unique_ptr<clipboard::ClipboardHandle>(std::make_unique<MemoryClipboard>(text));
      },
      system_clock());
}

class InputLoopTest : public ::testing::Test {
 protected:

  void queue(InputCommand command) {
    ASSERT_TRUE(shared_->input_commands.try_send(boost::system::error_code{}, std::move(command)));
  }
  void queue_event(input::InputEvent event) { queue(InputEventCommand{std::move(event)}); }

  // Runs the loop over everything queued. An end marker goes last: an image that is no PNG, so it
  // leaves the clipboard as it is, whose reply closes the queue.
  Status run() {
    queue(ClipboardImageCommand{{}, std::make_shared<CloseQueueOnReply>(shared_), false});
    auto log = std::make_shared<const std::function<void(std::string_view)>>(
        [this](std::string_view line) { lines_.emplace_back(line); });
    auto done = boost::asio::co_spawn(io_,
                                      run_input_loop(shared_, std::make_unique<RecordingInjector>(recorded_), log,
                                                     pool_.get_executor()),
                                      boost::asio::use_future);
    io_.run();
    return done.get();
  }

  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
  std::shared_ptr<std::string> host_text_ = std::make_shared<std::string>("before");
  std::shared_ptr<SessionShared> shared_ =
      std::make_shared<SessionShared>(io_.get_executor(), 0, memory_clipboard(host_text_));
  std::vector<std::string> lines_;

  bool copy_requested() {
    return shared_->clipboard.with([](clipboard::ClipboardSync& sync) { return sync.copy_requested(); });
  }
};

TEST_F(InputLoopTest, QueuedMouseMovesCollapseIntoTheNewestButClicksAreKept) {
  for (int i = 1; i <= 5; ++i) queue_event(input::MouseMove{i * 10.0, 1.0});
  queue_event(input::MouseDown{input::MouseButton::kLeft, std::nullopt, std::nullopt});
  queue_event(input::MouseUp{input::MouseButton::kLeft, std::nullopt, std::nullopt});
  queue_event(input::MouseMove{7.0, 8.0});
  ASSERT_TRUE(run().ok());
  EXPECT_THAT(recorded_->calls, ElementsAre("move 50,1", "down Left", "up Left", "move 7,8"));
  // Four merged moves: the count is reported only at 1 and at multiples of 500.
  EXPECT_THAT(lines_, ::testing::Not(::testing::Contains(::testing::HasSubstr("Input coalesced"))));
  EXPECT_EQ(lines_.back(), "Input injection loop ended");
}

TEST_F(InputLoopTest, ClipboardWritesAnswerOnTheirChannelAndPasteOnlyWhenAsked) {
  auto channel = std::make_shared<test::FakeDataChannel>("pointer");
  queue(ClipboardTextCommand{"one", std::make_shared<DataChannelReply>(channel), false});
  queue(ClipboardTextCommand{"two", std::make_shared<DataChannelReply>(channel), true});
  queue(ClipboardImageCommand{{1, 2, 3}, std::make_shared<DataChannelReply>(channel), true});
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(*host_text_, "two");
  EXPECT_THAT(channel->sent(), ElementsAre(R"({"type":"clipboard.applied"})", R"({"type":"clipboard.applied"})",
                                           R"({"type":"clipboard.error"})"));
  // Only the second text pasted: Control down, V typed, Control up.
  EXPECT_THAT(recorded_->calls, ElementsAre("key-down 17", "key-down 86", "key-up 86", "key-up 17"));
  // The refused image and the end marker.
  EXPECT_THAT(lines_, ::testing::Contains("Failed to set host clipboard; paste was not injected").Times(2));
}

TEST_F(InputLoopTest, CutRequestPressesControlXAndHeldModifiersAreReleasedAtTheEnd) {
  queue(CopyRequestCommand{true});
  queue_event(input::KeyDown{17});
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(copy_requested());
  EXPECT_THAT(recorded_->calls, ElementsAre("key-down 17", "key-down 88", "key-up 88", "key-up 17", "key-down 17",
                                            "key-up 17"));
}

TEST_F(InputLoopTest, ACopyRequestWaitsForTheClipboardLockWithoutHoldingTheRuntime) {
  // The watcher holds the lock for a whole clipboard read (up to seconds); meanwhile the
  // runtime thread must stay free. The holder lets go once the runtime ran a handler posted
  // right after the shortcut, or at a deadline that only bounds a failing run.
  std::promise<void> locked;
  std::promise<void> runtime_free;
  bool released_by_runtime = false;
  std::thread holder([&] {
    shared_->clipboard.with([&](clipboard::ClipboardSync&) {
      locked.set_value();
      released_by_runtime = runtime_free.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
  });
  locked.get_future().wait();
  recorded_->observer = [&](const std::string& call) {
    if (call == "key-up 17") boost::asio::post(io_, [&] { runtime_free.set_value(); });
  };
  queue(CopyRequestCommand{false});
  ASSERT_TRUE(run().ok());
  holder.join();
  EXPECT_TRUE(released_by_runtime);
  EXPECT_TRUE(copy_requested());
  EXPECT_THAT(recorded_->calls, ElementsAre("key-down 17", "key-down 67", "key-up 67", "key-up 17"));
}

}  // namespace
}  // namespace zarn::session::webrtc
