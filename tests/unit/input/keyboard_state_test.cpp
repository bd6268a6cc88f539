/*
 * Tests KeyboardState, which sits in front of an InputInjector and tracks held modifiers and mouse
 * buttons. RecordingInjector logs each injection as text and can be told to fail chosen calls. run
 * feeds the events, appends "--- end" and then destroys the state. Every call after that marker
 * therefore comes from the destructor releasing whatever is still held.
 */
#include "input/keyboard_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zarn::input {
namespace {

// Records calls in order; fails the calls whose text is listed in `failing`.
class RecordingInjector final : public InputInjector {
 public:
  // calls is held by reference, so that vector must outlive the injector. failing lists the exact
  // call texts that return an error.
  explicit RecordingInjector(std::vector<std::string>& calls, std::vector<std::string> failing = {})
      : calls_(calls), failing_(std::move(failing)) {}
  std::string name() const override { return "recording"; }
  Status inject_pointer(std::int32_t x, std::int32_t y) override {
    return record("move " + std::to_string(x) + "," + std::to_string(y));
  }
  Status inject_mouse_button(MouseButton button, bool down) override {
    return record(std::string(down ? "down " : "up ") + std::string(to_string(button)));
  }
  Status inject_scroll(std::int32_t delta) override { return record("scroll " + std::to_string(delta)); }
  Status inject_keyboard(std::uint16_t key_code, bool down) override {
    return record(std::string(down ? "press " : "release ") + std::to_string(key_code));
  }

 private:
  // The call is logged before the failure check, so failed calls still appear in the record.
  Status record(std::string call) {
    calls_.push_back(call);
    for (const auto& f : failing_) {
      if (f == call) return fail("failed " + call);
    }
    return {};
  }
  std::vector<std::string>& calls_;
  std::vector<std::string> failing_;
};

using Calls = std::vector<std::string>;

Calls run(const std::vector<InputEvent>& events, Calls failing = {}) {
  Calls calls;
  {
    // The state owns the injector, and the inner block ends the state's life before calls is
    // returned.
    KeyboardState state(std::make_unique<RecordingInjector>(calls, std::move(failing)));
    // Results are discarded; only the sequence of calls is checked.
    for (const auto& event : events) (void)state.inject_event(event);
    calls.push_back("--- end");
  }
  return calls;
}

TEST(KeyboardStateTest, ShiftHeldWhileALetterIsTyped) {
  EXPECT_EQ(run({KeyDown{16}, KeyDown{65}, KeyUp{65}, KeyUp{16}}),
            (Calls{"press 16", "press 65", "release 65", "release 16", "--- end"}));
}

TEST(KeyboardStateTest, ModifierAutoRepeatIsSwallowed) {
  // Repeated downs of a held modifier are dropped. The second up finds nothing held and sends
  // nothing.
  EXPECT_EQ(run({KeyDown{17}, KeyDown{17}, KeyDown{17}, KeyUp{17}, KeyUp{17}}),
            (Calls{"press 17", "release 17", "--- end"}));
}

TEST(KeyboardStateTest, HeldModifiersAndButtonsAreReleasedAtTheEnd) {
  // At destruction, buttons are released before modifiers, and modifiers in reverse press order:
  // 18, pressed first, is released last.
  EXPECT_EQ(run({KeyDown{18}, KeyDown{16}, MouseDown{MouseButton::kLeft, 5.0, 6.0},
                 MouseDown{MouseButton::kRight, std::nullopt, std::nullopt}, MouseUp{MouseButton::kRight, {}, {}}}),
            (Calls{"press 18", "press 16", "move 5,6", "down Left", "down Right", "up Right", "--- end", "up Left",
                   "release 16", "release 18"}));
}

TEST(KeyboardStateTest, FailedReleasesAreRetriedAtTheEnd) {
  // A failed release leaves the key or button counted as held, so the destructor sends it again.
  EXPECT_EQ(run({KeyDown{16}, KeyUp{16}, MouseDown{MouseButton::kMiddle, {}, {}}, MouseUp{MouseButton::kMiddle, {}, {}}},
                {"release 16", "up Middle"}),
            (Calls{"press 16", "release 16", "down Middle", "up Middle", "--- end", "up Middle", "release 16"}));
}

TEST(KeyboardStateTest, FailedPressesAreNotHeld) {
  // A failed press is not counted as held. A failed move keeps the Left press from being sent at
  // all, so nothing is released at the end.
  EXPECT_EQ(run({KeyDown{16}, MouseDown{MouseButton::kLeft, 1.0, 2.0}, MouseDown{MouseButton::kRight, {}, {}}},
                {"press 16", "move 1,2", "down Right"}),
            (Calls{"press 16", "move 1,2", "down Right", "--- end"}));
}

// An ordinary key is pressed and released within one KeyDown event.
TEST(KeyboardStateTest, OrdinaryKeyReturnsThePressErrorAndStillReleases) {
  Calls calls;
  // Press 65 and release 66 are set to fail.
  KeyboardState state(std::make_unique<RecordingInjector>(calls, Calls{"press 65", "release 66"}));
  auto a = state.inject_event(KeyDown{65});
  ASSERT_FALSE(a);
  // The press error is returned, yet release 65 is still sent.
  EXPECT_EQ(a.error().render(), "failed press 65");
  auto b = state.inject_event(KeyDown{66});
  ASSERT_FALSE(b);
  // With a good press and a failed release, the release error is returned.
  EXPECT_EQ(b.error().render(), "failed release 66");
  EXPECT_EQ(calls, (Calls{"press 65", "release 65", "press 66", "release 66"}));
}

TEST(InjectEventTest, MovesOnlyWithBothCoordinates) {
  // A move is sent only when both x and y are present, and it comes before the button or scroll. x
  // 7.9 alone gives no move, -2.5 truncates to -2, 1e12 saturates to 2147483647 and NaN becomes 0.
  EXPECT_EQ(run({MouseDown{MouseButton::kLeft, 7.9, std::nullopt}, MouseUp{MouseButton::kLeft, -2.5, 3.0},
                 Scroll{-250, std::nullopt, 1.0}, Scroll{120, 1.0, 1.0}, MouseMove{1e12, std::nan("")}}),
            (Calls{"down Left", "move -2,3", "up Left", "scroll -250", "move 1,1", "scroll 120",
                   "move 2147483647,0", "--- end"}));
}

TEST(InjectEventTest, FailedMoveLeavesTheButtonAlone) {
  // A failed move drops the event it came with, so neither down Left nor scroll 120 is sent. The
  // next event still tries its own move.
  EXPECT_EQ(run({MouseDown{MouseButton::kLeft, 1.0, 1.0}, Scroll{120, 1.0, 1.0}}, {"move 1,1"}),
            (Calls{"move 1,1", "move 1,1", "--- end"}));
}

}  // namespace
}  // namespace zarn::input
