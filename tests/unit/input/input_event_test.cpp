/*
 * Tests JSON decoding of input events into the InputEvent variant. It covers which documents parse
 * and to what, which are refused, the text of reader errors, and the debug_string form of each
 * variant.
 */
#include "input/input_event.hpp"

#include <gtest/gtest.h>

namespace zarn::input {
namespace {

TEST(InputEventDecodeTest, AcceptedForms) {
  struct Case {
    const char* json;
    InputEvent expected;
  };
  // Extra fields are ignored and key order is free. An explicit null coordinate counts as absent,
  // integers are accepted for float fields, and the scroll delta may reach the i32 maximum.
  const Case cases[] = {
      {R"({"type":"mouse-move","x":100,"y":50.5})", MouseMove{100.0, 50.5}},
      {R"({"type":"mouse-move","x":-1e3,"y":0,"extra":[1,2]})", MouseMove{-1000.0, 0.0}},
      {R"({"type":"mouse-down","button":"Left"})", MouseDown{MouseButton::kLeft, std::nullopt, std::nullopt}},
      {R"({"type":"mouse-down","button":"Right","x":null,"y":3})", MouseDown{MouseButton::kRight, std::nullopt, 3.0}},
      {R"({"type":"mouse-up","button":"Middle","x":1.5,"y":2})", MouseUp{MouseButton::kMiddle, 1.5, 2.0}},
      {R"({"type":"scroll","delta":-240})", Scroll{-240, std::nullopt, std::nullopt}},
      {R"({"type":"scroll","delta":2147483647,"x":4,"y":5})", Scroll{2147483647, 4.0, 5.0}},
      {R"({"key_code":65,"type":"key-down"})", KeyDown{65}},
      {R"({"type":"key-up","key_code":65535})", KeyUp{65535}},
  };
  for (const auto& c : cases) {
    auto got = parse_input_event(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().render();
    // Each parsed event is compared with == against the expected variant, including empty
    // optionals.
    EXPECT_EQ(*got, c.expected) << c.json;
  }
}

TEST(InputEventDecodeTest, RejectedForms) {
  // Each rejected form breaks one rule: a wrong case, a value out of range or of the wrong type, a
  // missing required field, an unknown or null type, a non-object, duplicate keys, trailing text,
  // or empty input.
  const char* cases[] = {
      R"({"type":"mouse-down","button":"left"})",       // button names are case-sensitive
      R"({"type":"key-down","key_code":70000})",        // beyond 16 bits
      R"({"type":"key-down","key_code":-1})",
      R"({"type":"key-down","key_code":65.0})",         // a float where an integer is required
      R"({"type":"scroll","delta":2147483648})",        // beyond i32
      R"({"type":"scroll"})",
      R"({"type":"mouse-move","x":1})",
      R"({"type":"mouse-move","x":"1","y":2})",
      R"({"type":"mouse-up","button":"Left","x":true})",
      R"({"type":"mouse-up","x":1,"y":1})",
      R"({"type":"wheel","delta":1})",
      R"({"type":null})",
      R"({"x":1,"y":2})",
      R"([1,2])",
      R"({"type":"key-up","key_code":1,"key_code":2})",  // duplicate keys
      R"({"type":"key-up","key_code":1} x)",
      "",
  };
  for (const char* json : cases) EXPECT_FALSE(parse_input_event(json)) << json;
}

TEST(InputEventDecodeTest, ErrorsCarryTheReadersMessage) {
  auto got = parse_input_event(R"({"type":"key-down","key_code":70000})");
  ASSERT_FALSE(got);
  // The message names the field in backticks and adds the reader's reason.
  EXPECT_EQ(got.error().render(), "invalid value for `key_code`: integer out of range");
  got = parse_input_event(R"({"type":"mouse-down"})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().render(), "missing field `button`");
}

TEST(InputEventDebugTest, VariantNameAndFields) {
  // Floats always show a fractional part, an empty optional prints as None and a set one as
  // Some(value), and integer fields print plainly.
  EXPECT_EQ(debug_string(MouseMove{100, 50.5}), "MouseMove { x: 100.0, y: 50.5 }");
  EXPECT_EQ(debug_string(MouseDown{MouseButton::kRight, std::nullopt, 3}),
            "MouseDown { button: Right, x: None, y: Some(3.0) }");
  EXPECT_EQ(debug_string(Scroll{-240, std::nullopt, std::nullopt}), "Scroll { delta: -240, x: None, y: None }");
  EXPECT_EQ(debug_string(KeyUp{65}), "KeyUp { key_code: 65 }");
}

}  // namespace
}  // namespace zarn::input
