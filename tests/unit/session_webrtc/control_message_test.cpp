/*
 * Checks how decode_control_message sorts parsed JSON. Known control types become typed messages
 * with lenient defaults for bad optional fields. Recognised types with an unusable required field
 * become IgnoredControlMessage. Everything else yields no value, so it can go to the input parser.
 */
#include "session/webrtc/control_message.hpp"

#include <gtest/gtest.h>

#include "session/shared_values.hpp"

namespace zarn::session::webrtc {
namespace {

// "clipboard" decodes like "clipboard.set". A non-boolean paste or cut reads as false, while a
// non-string text or a missing text ignores the message. rttMs must be a non-negative integer,
// else it becomes nullopt, and a non-numeric lossPercent becomes 0. A display index may be "ALL"
// or a string with a leading "+", but a negative or missing index ignores the message.
TEST(ControlMessageDecoding, TypedMessagesWithLenientOptionalFields) {
  struct Case {
    const char* text;
    ControlMessage expected;
  };
  const Case cases[] = {
      {R"({"type":"clipboard.set","text":"hi","paste":true})", ClipboardSetMessage{"hi", true}},
      {R"({"type":"clipboard","text":"hi"})", ClipboardSetMessage{"hi", false}},
      {R"({"type":"clipboard.set","text":"hi","paste":"yes"})", ClipboardSetMessage{"hi", false}},
      {R"({"type":"clipboard.set","text":5,"paste":true})", IgnoredControlMessage{}},
      {R"({"type":"clipboard.set"})", IgnoredControlMessage{}},
      {R"({"type":"clipboard.copy","cut":true})", ClipboardCopyMessage{true}},
      {R"({"type":"clipboard.copy","cut":1})", ClipboardCopyMessage{false}},
      {R"({"type":"stream.health","rttMs":350,"lossPercent":4.5})", StreamHealthMessage{350, 4.5}},
      {R"({"type":"stream.health","rttMs":-5,"lossPercent":"x"})", StreamHealthMessage{std::nullopt, 0}},
      {R"({"type":"stream.health","rttMs":1.5,"lossPercent":null})", StreamHealthMessage{std::nullopt, 0}},
      {R"({"type":"display.set_active","index":"+2"})", SetActiveDisplayMessage{2}},
      {R"({"type":"display.set_active","index":"ALL"})", SetActiveDisplayMessage{kAllDisplays}},
      {R"({"type":"display.set_active","index":-1})", IgnoredControlMessage{}},
      {R"({"type":"display.set_active"})", IgnoredControlMessage{}},
  };
  // Ignored messages still return a value, which keeps them apart from the messages left for the
  // input parser.
  for (const auto& c : cases) {
    auto decoded = decode_control_message(Json::parse(c.text));
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(*decoded, c.expected) << c.text;
  }
}

// Unknown types, a non-string type, a missing type, a non-object value, and even
// "clipboard.image.start" all yield no value here.
TEST(ControlMessageDecoding, AnythingElseIsLeftForTheInputParser) {
  for (const char* text : {R"({"type":"mousemove","x":1,"y":2})", R"({"type":5})", R"({"text":"hi"})", R"([1,2])",
                           R"("clipboard.set")", R"({"type":"clipboard.image.start"})"}) {
    EXPECT_FALSE(decode_control_message(Json::parse(text)).has_value()) << text;
  }
}

}  // namespace
}  // namespace zarn::session::webrtc
