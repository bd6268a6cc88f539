/*
 * Tests how strict parse_json is, the typed accessors of JsonObject and the two text writers.
 * Parsing fails on a key repeated within one object at any depth, on trailing text, on invalid
 * UTF-8 and on empty input. JsonObject reports wrong types, missing fields and integers outside
 * the requested type as errors, and the writers keep insertion order.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(ParseJson, RejectsDuplicateKeysAtAnyDepthAndGarbage) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"outer":{"x":1,"x":1}})", false},
      {R"([{"x":1},{"x":2}])", true},  // same key in sibling objects is fine
      {R"({"a":1} trailing)", false},
      {"{\"a\":\"\xff\"}", false},  // invalid UTF-8
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).ok(), c.ok) << c.text;
  }
  // The duplicate-key error names the repeated key.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").error().render(), "duplicate field `a`");
}

TEST(JsonObject, ChecksTypesAndIntegerRangesInsteadOfTruncating) {
  auto doc = parse_json(R"({"s":"x","n":300,"neg":-1,"big":4294967296,"f":1.5,"b":true,"nul":null})");
  ASSERT_TRUE(doc);
  auto obj = JsonObject::from(*doc, "test");
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj->string("s"), "x");
  EXPECT_EQ(obj->string("n").error().render(), "invalid type for `n`: expected a string");
  EXPECT_EQ(obj->string("missing").error().render(), "missing field `missing`");
  // 300 fits uint16_t but not uint8_t; -1 fits only signed types; 4294967296 is one past the
  // uint32_t maximum; 1.5 is rejected rather than truncated to 1.
  EXPECT_EQ(*obj->integer<std::uint16_t>("n"), 300);
  EXPECT_FALSE(obj->integer<std::uint8_t>("n"));
  EXPECT_FALSE(obj->integer<std::uint32_t>("neg"));
  EXPECT_EQ(*obj->integer<std::int32_t>("neg"), -1);
  EXPECT_FALSE(obj->integer<std::uint32_t>("big"));
  EXPECT_EQ(*obj->integer<std::uint64_t>("big"), 4294967296ULL);
  EXPECT_FALSE(obj->integer<std::int64_t>("f"));
  EXPECT_TRUE(*obj->boolean_or("b", false));
  // A present value of the wrong type is an error, not a reason to return the default.
  EXPECT_FALSE(obj->boolean_or("s", false));
  EXPECT_FALSE(obj->optional_string("nul")->has_value());
  EXPECT_FALSE(obj->optional_string("absent")->has_value());
}

TEST(JsonWriting, KeepsKeyOrderAndPrettyFormHasNoTrailingNewline) {
  Json j;
  j["zeta"] = "ü";
  j["alpha"] = Json::array({1, 2});
  EXPECT_EQ(to_compact_json(j), R"({"zeta":"ü","alpha":[1,2]})");
  EXPECT_EQ(to_pretty_json(j), "{\n  \"zeta\": \"ü\",\n  \"alpha\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace zarn
