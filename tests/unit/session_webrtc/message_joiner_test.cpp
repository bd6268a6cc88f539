#include "session/webrtc/message_joiner.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::session::webrtc {
namespace {

constexpr std::size_t kPiece = MessageJoiner::kMinInnerPieceBytes;

// A clipboard message of exactly `size` bytes whose text holds brackets, quotes and escapes.
std::string message_of(std::size_t size) {
  std::string head = R"({"type":"clipboard.set","text":")";
  std::string tail = R"(","paste":false})";
  std::string body;
  const std::string filler = R"(a{b[c\"d]e}f\\)";
  while (head.size() + body.size() + tail.size() < size) body += filler;
  body.resize(size - head.size() - tail.size());
  // Never end the body inside an escape.
  while (!body.empty() && body.back() == '\\') body.back() = 'x';
  return head + body + tail;
}

std::vector<std::string> split(const std::string& message, const std::vector<std::size_t>& sizes) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    pieces.push_back(message.substr(at, size));
    at += size;
  }
  if (at < message.size()) pieces.push_back(message.substr(at));
  return pieces;
}

TEST(MessageJoinerTest, RebuildsMessagesWhateverTheirPieces) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> pieces;  // sizes of all but the last piece
  } cases[] = {
      {"small, whole", 60, {}},
      {"exactly 64 KiB, whole", 65536, {}},
      {"as webrtcbin split 200,000 bytes", 200000, {66576, 65664, 66616}},
      {"as webrtcbin split 131,072 bytes", 131072, {66120}},
      {"cut inside an escape", 100000, {kPiece + 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageJoiner joiner(4 * 1024 * 1024);
    std::string message = message_of(c.size);
    auto pieces = split(message, c.pieces);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_FALSE(joiner.push(pieces[i]).message);
    auto last = joiner.push(pieces.back());
    ASSERT_TRUE(last.message);
    EXPECT_EQ(*last.message, message);
    // The next message is unaffected.
    EXPECT_EQ(joiner.push(R"({"type":"x"})").message, std::string(R"({"type":"x"})"));
  }
}

TEST(MessageJoinerTest, PassesOnWhatIsNotJsonAndEndsUnbalancedMessages) {
  MessageJoiner joiner(4 * 1024 * 1024);
  EXPECT_EQ(joiner.push("hello").message, std::string("hello"));
  EXPECT_EQ(joiner.push("").message, std::string(""));
  // An unbalanced short message ends with its piece; the next one stands alone.
  EXPECT_EQ(joiner.push(R"({"type":"clipboard.set","text":"open)").message,
            std::string(R"({"type":"clipboard.set","text":"open)"));
  EXPECT_EQ(joiner.push(R"({"type":"x"})").message, std::string(R"({"type":"x"})"));
  // Trailing bytes after the value stay with it, for the parser to refuse.
  EXPECT_EQ(joiner.push(R"({"a":1} tail)").message, std::string(R"({"a":1} tail)"));
}

TEST(MessageJoinerTest, DropsAMessageOverTheLimitAndKeepsTheNext) {
  MessageJoiner joiner(150000);
  std::string message = message_of(200000);
  auto pieces = split(message, {66576, 65664, 66616});
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_FALSE(joiner.push(pieces[i]).message);
  auto last = joiner.push(pieces.back());
  EXPECT_FALSE(last.message);
  EXPECT_TRUE(last.dropped_oversized);
  EXPECT_EQ(joiner.push(R"({"type":"x"})").message, std::string(R"({"type":"x"})"));
}

}  // namespace
}  // namespace zarn::session::webrtc
