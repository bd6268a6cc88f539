/*
 * Checks the clipboard image transfer protocol. messages() splits a PNG into a start message,
 * Base64 chunks and an end message. parse_message reads those JSON messages strictly, and Receiver
 * rebuilds the image from them. The Receiver holds at most one transfer at a time: a start begins
 * or replaces it, chunks must arrive in index order for the same id, and an end returns the
 * completed image. An error drops the transfer, so later chunks and ends report that nothing has
 * started. A ManualClock drives a timeout counted from the start.
 */
#include "clipboard/transfer.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The bytes come from a repeating arithmetic pattern, so a chunk that is misplaced or lost
  // changes the joined result.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

std::vector<Message> all_messages(std::string id, std::vector<std::uint8_t> png, bool paste, bool requested) {
  std::vector<Message> out;
  // The sequence is drawn lazily through next() until it returns nothing.
  auto sequence = messages(std::move(id), std::move(png), paste, requested);
  while (auto m = sequence.next()) out.push_back(std::move(*m));
  return out;
}

ImageChunk chunk(std::string id, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  return ImageChunk{std::move(id), index, base64_encode(bytes)};
}

TEST(TransferMessages, FiftyThousandBytesMakeThreeChunks) {
  auto png = pattern(50'000);
  auto sent = all_messages("host-9", png, false, true);
  // The five messages are one start, three chunks and one end.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(serialize_message(sent[0]),
            R"({"type":"clipboard.image.start","id":"host-9","byteLength":50000,"paste":false,"requested":true})");
  // 50,000 = 24,576 + 24,576 + 848, and Base64 turns them into 32,768, 32,768 and 1,132 characters
  // (848 rounds up to 283 groups of 4).
  const std::size_t sizes[] = {24'576, 24'576, 848};
  const std::size_t text_sizes[] = {32'768, 32'768, 1'132};
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = std::get<ImageChunk>(sent[i + 1]);
    EXPECT_EQ(c.id, "host-9");
    EXPECT_EQ(c.index, i);
    EXPECT_EQ(c.data.size(), text_sizes[i]);
    auto bytes = base64_decode(c.data);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), sizes[i]);
    joined.insert(joined.end(), bytes->begin(), bytes->end());
  }
  EXPECT_EQ(joined, png);
  EXPECT_EQ(serialize_message(sent[4]), R"({"type":"clipboard.image.end","id":"host-9"})");
  EXPECT_EQ(serialize_message(ImageChunk{"a", 3, "QQ=="}),
            R"({"type":"clipboard.image.chunk","id":"a","index":3,"data":"QQ=="})");

  // An empty PNG gives a start with byteLength 0 followed directly by an end, with no chunks.
  auto empty = all_messages("e", {}, true, false);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(std::get<ImageStart>(empty[0]).byte_length, 0u);
  EXPECT_TRUE(std::holds_alternative<ImageEnd>(empty[1]));
}

TEST(TransferMessages, HostIdentifiersCount) {
  std::string first = next_host_image_id();
  ASSERT_EQ(first.rfind("host-", 0), 0u);
  // Identifiers are "host-" and a decimal counter of at least 1, and the next call must add
  // exactly one.
  std::uint64_t n = std::stoull(first.substr(5));
  EXPECT_GE(n, 1u);
  EXPECT_EQ(next_host_image_id(), "host-" + std::to_string(n + 1));
}

TEST(TransferMessages, Parsing) {
  // Unknown fields are ignored, and paste and requested default to false when absent.
  auto start = parse_message(R"({"type":"clipboard.image.start","id":"x","byteLength":5,"extra":[1]})");
  ASSERT_TRUE(start.ok()) << start.error().render();
  const auto& s = std::get<ImageStart>(*start);
  EXPECT_EQ(s.byte_length, 5u);
  EXPECT_FALSE(s.paste);
  EXPECT_FALSE(s.requested);
  auto flagged = parse_message(R"({"type":"clipboard.image.start","id":"x","byteLength":5,"paste":true,"requested":true})");
  ASSERT_TRUE(flagged.ok());
  EXPECT_TRUE(std::get<ImageStart>(*flagged).paste);
  EXPECT_TRUE(std::get<ImageStart>(*flagged).requested);

  // Each case is refused: missing fields, negative or fractional lengths, a non-boolean flag, a
  // repeated key, an unknown type, a non-object and text that is not JSON.
  for (const char* bad : {
           R"({"type":"clipboard.image.start","id":"x"})",
           R"({"type":"clipboard.image.start","byteLength":5})",
           R"({"type":"clipboard.image.start","id":"x","byteLength":-1})",
           R"({"type":"clipboard.image.start","id":"x","byteLength":1.5})",
           R"({"type":"clipboard.image.start","id":"x","byteLength":5,"paste":"yes"})",
           R"({"type":"clipboard.image.start","id":"x","id":"y","byteLength":5})",
           R"({"type":"clipboard.image.chunk","id":"x","index":0})",
           R"({"type":"clipboard.image.chunk","id":"x","data":"QQ=="})",
           R"({"type":"clipboard.image.chunk","index":0,"data":"QQ=="})",
           R"({"type":"clipboard.image.end"})",
           R"({"type":"clipboard.image.other","id":"x"})",
           R"(["clipboard.image.end"])",
           R"(not json)",
       }) {
    EXPECT_FALSE(parse_message(bad).ok()) << bad;
  }
}

class ReceiverTest : public ::testing::Test {
 protected:
  ManualClock clock;
  // The receiver reads time only from this clock, so the tests set time by advancing it.
  Receiver receiver{clock};

  std::string error_of(const Message& m) {
    // A successful receive carries an optional image, filled only when an end completes a
    // transfer.
    auto r = receiver.receive(m);
    return r.ok() ? std::string("(ok)") : r.error().render();
  }
  void accept(const Message& m) {
    auto r = receiver.receive(m);
    ASSERT_TRUE(r.ok()) << r.error().render();
    ASSERT_FALSE(r->has_value());
  }
};

TEST_F(ReceiverTest, ReassemblesWhatTheSenderProduces) {
  auto png = pattern(50'000);
  auto sent = all_messages("t-1", png, true, false);
  // All messages but the last must be accepted without producing an image.
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) accept(sent[i]);
  auto done = receiver.receive(sent.back());
  ASSERT_TRUE(done.ok()) << done.error().render();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->png, png);
  EXPECT_TRUE((*done)->paste);
  EXPECT_FALSE((*done)->requested);
  // The transfer is over: a further end has nothing to finish.
  EXPECT_EQ(error_of(ImageEnd{"t-1"}), "Image transfer has not started");
}

TEST_F(ReceiverTest, StartValidation) {
  const std::string invalid = "Invalid clipboard image size or identifier";
  struct Case {
    ImageStart start;
    std::string error;
  } cases[] = {
      {{std::string(64, 'a'), 1, false, false}, "(ok)"},
      {{std::string(65, 'a'), 1, false, false}, invalid},
      {{"", 1, false, false}, invalid},
      {{"h\xC3\xA9", 1, false, false}, invalid},
      {{"x", 0, false, false}, invalid},
      {{"x", 16'777'216, false, false}, "(ok)"},
      {{"x", 16'777'217, false, false}, invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.start), c.error) << c.start.id << " " << c.start.byte_length;
}

TEST_F(ReceiverTest, OrderSizeAndEncodingErrorsDropTheTransfer) {
  auto bytes = pattern(30'000);
  std::span<const std::uint8_t> all(bytes);
  const std::string not_started = "Image transfer has not started";
  struct Case {
    const char* name;
    std::vector<Message> before;  // accepted after the start
    Message offending;
    std::string error;
  } cases[] = {
      {"index 1 first", {}, chunk("x", 1, all.subspan(0, 100)), "Invalid image chunk order or size"},
      {"repeated index", {chunk("x", 0, all.subspan(0, 24'576))}, chunk("x", 0, all.subspan(0, 100)),
       "Invalid image chunk order or size"},
      {"other identifier", {}, chunk("y", 0, all.subspan(0, 100)), "Invalid image chunk order or size"},
      {"empty data", {}, ImageChunk{"x", 0, ""}, "Invalid image chunk order or size"},
      {"data text too long", {}, ImageChunk{"x", 0, std::string(32'772, 'A')}, "Invalid image chunk order or size"},
      {"not Base64", {}, ImageChunk{"x", 0, "@@@@"}, "Invalid image encoding"},
      {"unpadded", {}, ImageChunk{"x", 0, "QQ"}, "Invalid image encoding"},
      {"past declared size", {chunk("x", 0, all.subspan(0, 24'576))}, chunk("x", 1, all.subspan(0, 5'500)),
       "Image transfer exceeds declared size"},
      {"end too early", {chunk("x", 0, all.subspan(0, 24'576))}, ImageEnd{"x"}, "Incomplete clipboard image"},
      {"end of another transfer", {chunk("x", 0, all.subspan(0, 24'576)), chunk("x", 1, all.subspan(24'576))},
       ImageEnd{"y"}, "Incomplete clipboard image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh receiver per case keeps state from the previous case out.
    receiver = Receiver(clock);
    accept(ImageStart{"x", 30'000, false, false});
    for (const auto& m : c.before) accept(m);
    EXPECT_EQ(error_of(c.offending), c.error);
    // After any of these errors the transfer is gone, so both a chunk and an end report that
    // nothing has started.
    EXPECT_EQ(error_of(chunk("x", 0, all.subspan(0, 10))), not_started);
    EXPECT_EQ(error_of(ImageEnd{"x"}), not_started);
  }
}

TEST_F(ReceiverTest, ChunkOrEndBeforeAnyStart) {
  EXPECT_EQ(error_of(ImageChunk{"x", 0, "QQ=="}), "Image transfer has not started");
  EXPECT_EQ(error_of(ImageEnd{"x"}), "Image transfer has not started");
  // An invalid start also ends a transfer that was under way.
  accept(ImageStart{"x", 10, false, false});
  // An invalid start clears the transfer already under way, and does not only fail itself.
  EXPECT_EQ(error_of(ImageStart{"", 10, false, false}), "Invalid clipboard image size or identifier");
  EXPECT_EQ(error_of(ImageChunk{"x", 0, "QQ=="}), "Image transfer has not started");
}

TEST_F(ReceiverTest, SecondStartReplacesTheFirst) {
  auto first = pattern(100);
  accept(ImageStart{"a", 100, true, true});
  accept(chunk("a", 0, std::span(first).subspan(0, 50)));
  auto second = pattern(3);
  // A new start replaces the first transfer, so chunk 1 of "a" no longer matches.
  accept(ImageStart{"b", 3, false, false});
  EXPECT_EQ(error_of(chunk("a", 1, std::span(first).subspan(50))), "Invalid image chunk order or size");
  // The rejected chunk above dropped "b" as well, so it has to be started again.
  accept(ImageStart{"b", 3, false, true});
  accept(chunk("b", 0, second));
  auto done = receiver.receive(ImageEnd{"b"});
  ASSERT_TRUE(done.ok() && done->has_value());
  EXPECT_EQ((*done)->png, second);
  EXPECT_FALSE((*done)->paste);
  EXPECT_TRUE((*done)->requested);
}

TEST_F(ReceiverTest, ThirtySecondsFromStart) {
  auto bytes = pattern(10);
  accept(ImageStart{"x", 10, false, false});
  clock.advance(30s);
  // The limit is 30 s from the start, counted inclusively; one millisecond more, below, times out.
  accept(chunk("x", 0, std::span(bytes).subspan(0, 5)));  // exactly 30 s is still in time
  clock.advance(1ms);
  EXPECT_EQ(error_of(chunk("x", 1, std::span(bytes).subspan(5))), "Image transfer timed out");
  // A timeout drops the transfer like any other error.
  EXPECT_EQ(error_of(ImageEnd{"x"}), "Image transfer has not started");

  accept(ImageStart{"y", 10, false, false});
  clock.advance(31s);
  // The timeout is checked on an end too, not only on chunks.
  EXPECT_EQ(error_of(ImageEnd{"y"}), "Image transfer timed out");
}

}  // namespace
}  // namespace zarn::clipboard
