/*
 * Checks parse_signaling_message and the envelope writers. type, sessionId and from are required
 * strings; to is an optional string that may be null or absent; payload is any JSON, null by
 * default; unknown keys are ignored. Duplicate keys, non-objects, trailing text and empty input
 * are rejected, and written messages keep the envelope's key order.
 */
#include <gtest/gtest.h>

#include "common/signaling_message.hpp"

namespace zarn {
namespace {

TEST(SignalingMessageParsing, AcceptsTheEnvelopeWithOptionalKeys) {
  auto full = parse_signaling_message(
      R"({"type":"session.offer","sessionId":"s1","from":"technician","to":"host-agent","payload":{"sdp":"v=0"},"extra":1})");
  ASSERT_TRUE(full.ok()) << full.error().render();
  EXPECT_EQ(full->type, "session.offer");
  EXPECT_EQ(full->session_id, "s1");
  EXPECT_EQ(full->from, "technician");
  EXPECT_EQ(full->to, "host-agent");
  EXPECT_EQ(full->payload["sdp"], "v=0");

  // An empty sessionId is still a valid string.
  auto minimal = parse_signaling_message(R"({"type":"x","sessionId":"","from":"f"})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_FALSE(minimal->to.has_value());
  EXPECT_TRUE(minimal->payload.is_null());

  auto null_to = parse_signaling_message(R"({"type":"x","sessionId":"s","from":"f","to":null})");
  ASSERT_TRUE(null_to.ok());
  EXPECT_FALSE(null_to->to.has_value());
}

TEST(SignalingMessageParsing, RejectsMissingKeysWrongTypesAndNonObjects) {
  for (const char* bad : {
           R"({"sessionId":"s","from":"f"})",
           R"({"type":"x","from":"f"})",
           R"({"type":"x","sessionId":"s"})",
           R"({"type":1,"sessionId":"s","from":"f"})",
           R"({"type":"x","sessionId":null,"from":"f"})",
           R"({"type":"x","sessionId":"s","from":"f","to":5})",
           R"({"type":"x","type":"y","sessionId":"s","from":"f"})",
           R"(["type","sessionId","from"])",
           R"("session.request")",
           R"({"type":"x","sessionId":"s","from":"f"} trailing)",
           "",
       }) {
    EXPECT_FALSE(parse_signaling_message(bad).ok()) << bad;
  }
}

TEST(SignalingMessageWriting, KeysInEnvelopeOrderAndNoToForTheAgent) {
  Json payload = Json::object();
  payload["role"] = "client";
  payload["sessionId"] = "s1";
  // host_agent_message fills from with host-agent and leaves the to key out entirely instead of
  // writing null.
  EXPECT_EQ(to_json_text(host_agent_message("session.join", "s1", payload)),
            R"({"type":"session.join","sessionId":"s1","from":"host-agent","payload":{"role":"client","sessionId":"s1"}})");
  // Brace-initialised in envelope order; a given to is written, and a null payload is still
  // written as null.
  SignalingMessage with_to{"t", "s", "f", "someone", nullptr};
  EXPECT_EQ(to_json_text(with_to), R"({"type":"t","sessionId":"s","from":"f","to":"someone","payload":null})");
}

}  // namespace
}  // namespace zarn
