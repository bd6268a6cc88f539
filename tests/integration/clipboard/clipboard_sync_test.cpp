/*
 * Runs ClipboardSync against the real X11 clipboard of the fixture's Xvfb, with xclip as the other
 * application. The sync opens its clipboard through a factory and takes time from a ManualClock
 * that only moves when a test advances it, so the copy-request delay is tested without sleeping.
 * poll and poll_error wrap changed_content so a test can compare reported text, an image or an
 * error message. The tests cover the first read only recording, repeated text not counting as a
 * change, no echo of the sync's own writes, delayed copy requests, image size limits, image
 * conversion on set_image, and reopening after a failed open.
 */
#include "clipboard/clipboard_sync.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include "clipboard/image_limits.hpp"
#include "clipboard/x11_clipboard.hpp"
#include "integration/clipboard/clipboard_fixture.hpp"
#include "support/png_fixtures.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;

// ClipboardSync on the real X11 clipboard, with time driven by the test.
class ClipboardSyncTest : public test::ClipboardFixture {
 protected:
  // Only the copy-request delay depends on this clock; it stays still unless a test calls advance.
  ManualClock clock;
  // The sync calls this factory to open its clipboard; OpenFailureIsRetriedOnTheNextCall shows it
  // is tried again after a failed open.
  ClipboardSync sync{[]() -> Result<std::unique_ptr<ClipboardHandle>> {
                       auto opened = X11Clipboard::open();
                       if (!opened) return std::move(opened).error();
                       return std::unique_ptr<ClipboardHandle>(std::move(*opened));
                     },
                     clock};

  // A failed read is recorded as a test failure and returns nullopt, so text_of then prints
  // "(nothing)" as for no change.
  std::optional<Content> poll(bool include_images) {
    auto result = sync.changed_content(include_images);
    EXPECT_TRUE(result.ok()) << result.error().render();
    return result.ok() ? std::move(*result) : std::nullopt;
  }
  // Returns the rendered message, or "(no error)" on success, so tests can compare exact error
  // strings.
  std::string poll_error(bool include_images) {
    auto result = sync.changed_content(include_images);
    return result.ok() ? "(no error)" : result.error().render();
  }
};

// Turns a poll result into one comparable string: the text, "(nothing)" or "(image)".
std::string text_of(const std::optional<Content>& content) {
  if (!content) return "(nothing)";
  if (const auto* text = std::get_if<TextContent>(&*content)) return text->text;
  return "(image)";
}

TEST_F(ClipboardSyncTest, ReportsChangesButNotItsOwnWrites) {
  offer_text_with_xclip("hello");
  EXPECT_EQ(text_of(poll(true)), "(nothing)");  // the first read only records
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
  offer_text_with_xclip("wörld");
  EXPECT_EQ(text_of(poll(true)), "wörld");
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
  offer_text_with_xclip("wörld");  // a new owner with the same text is no change
  EXPECT_EQ(text_of(poll(true)), "(nothing)");

  // The sync remembers what it wrote itself, so after xclip reads "abc" back the next poll still
  // reports nothing.
  ASSERT_TRUE(sync.set_text("abc").ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), "abc");
  EXPECT_EQ(text_of(poll(true)), "(nothing)");  // no echo

  // A PNG owner is reported as ImageContent when images are allowed.
  offer_with_xclip("image/png", *encode_png(test::gradient_image(8, 8)));
  auto image = poll(true);
  ASSERT_TRUE(image && std::holds_alternative<ImageContent>(*image));
  // Without images the text read fails and says so.
  EXPECT_EQ(poll_error(false), "The clipboard contains no text");
  // A text owner is reported again with include_images false.
  offer_text_with_xclip("back to text");
  EXPECT_EQ(text_of(poll(false)), "back to text");
}

// After request_copy the current content is reported once the clock reaches 150 ms, even though it
// has not changed since the last read: at 149 ms nothing is reported, after one more millisecond
// "same" is.
TEST_F(ClipboardSyncTest, CopyRequestWaitsThenReportsEvenUnchanged) {
  offer_text_with_xclip("same");
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
  sync.request_copy();
  EXPECT_TRUE(sync.copy_requested());
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
  clock.advance(149ms);
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
  EXPECT_TRUE(sync.copy_requested());
  clock.advance(1ms);
  EXPECT_EQ(text_of(poll(true)), "same");
  EXPECT_FALSE(sync.copy_requested());
  EXPECT_EQ(text_of(poll(true)), "(nothing)");

  // A copy requested at session start reports at once, with no earlier read.
  ClipboardSync fresh([] () -> Result<std::unique_ptr<ClipboardHandle>> {
    auto opened = X11Clipboard::open();
    if (!opened) return std::move(opened).error();
    return std::unique_ptr<ClipboardHandle>(std::move(*opened));
  }, clock);
  // This sync has never read the clipboard, yet the requested copy reports the current text after
  // 150 ms.
  fresh.request_copy();
  clock.advance(150ms);
  auto reported = fresh.changed_content(true);
  ASSERT_TRUE(reported.ok());
  EXPECT_EQ(text_of(*reported), "same");
}

TEST_F(ClipboardSyncTest, ImageSizeLimitsOnTheClipboard) {
  // 8192 x 2049 = 16,785,408 pixels: one row too many. Stored as 1-bit grey, so the file is small.
  test::PngLayout tall{8192, 2049, 1, PNG_COLOR_TYPE_GRAY, std::vector<std::uint8_t>(1024 * 2049, 0x55), {}, {}, false};
  // 8192 x 2049 rows at 1 bit per pixel gives 1024 bytes per row; the claimed dimensions alone
  // give kImageDimensionsText.
  offer_with_xclip("image/png", test::write_png(tall));
  EXPECT_EQ(poll_error(true), kImageDimensionsText);

  // 4096 x 4096 = 16,777,216 pixels, exactly 8192 x 2048, the largest size these tests accept.
  RgbaImage largest = test::gradient_image(4096, 4096, 5);
  auto png = encode_png(largest);
  ASSERT_TRUE(png.ok()) << png.error().render();
  offer_with_xclip("image/png", *png);
  // request_copy and the 150 ms advance make the next poll report the image.
  sync.request_copy();
  clock.advance(150ms);
  auto reported = poll(true);
  ASSERT_TRUE(reported && std::holds_alternative<ImageContent>(*reported));
  auto decoded = decode_png(std::get<ImageContent>(*reported).png);
  ASSERT_TRUE(decoded.ok()) << decoded.error().render();
  EXPECT_EQ(decoded->width, 4096u);
  EXPECT_EQ(decoded->height, 4096u);
  EXPECT_EQ(decoded->bytes, largest.bytes);
  // The image has been reported, so the next poll finds no change.
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
}

TEST_F(ClipboardSyncTest, SetImageWritesPixelsAndSuppressesTheEcho) {
  offer_text_with_xclip("previous");
  RgbaImage image = test::gradient_image(64, 48, 2);
  // Setting the image is the sync's own write, so the poll that follows reports nothing.
  ASSERT_TRUE(sync.set_image(*encode_png(image)).ok());
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
  auto served = decode_png(read_bytes_with_xclip("image/png"));
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served->bytes, image.bytes);

  // Too large a file is refused before the clipboard is touched.
  std::vector<std::uint8_t> huge(17 * 1024 * 1024, 0);
  // 17 MiB is refused as too large, and the clipboard still serves the previous picture.
  EXPECT_EQ(sync.set_image(huge).error().render(), kImageTooLargeText);
  EXPECT_EQ(decode_png(read_bytes_with_xclip("image/png"))->bytes, image.bytes);
  // Three bytes are no PNG and are refused.
  EXPECT_FALSE(sync.set_image(std::vector<std::uint8_t>{1, 2, 3}).ok());

  // Palette and 16-bit pictures arrive on the clipboard as 8-bit RGBA.
  test::PngLayout palette{2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {9, 8, 7, 60, 70, 80}, {255, 40}, false};
  // Pixels are palette indices 1 then 0; entry 1 is (60, 70, 80) with transparency 40, entry 0 is
  // (9, 8, 7) with 255, giving the expected RGBA.
  ASSERT_TRUE(sync.set_image(test::write_png(palette)).ok());
  EXPECT_EQ(decode_png(read_bytes_with_xclip("image/png"))->bytes,
            (std::vector<std::uint8_t>{60, 70, 80, 40, 9, 8, 7, 255}));
  test::PngLayout deep{1, 2, 16, PNG_COLOR_TYPE_RGB, {0xFF, 0xFF, 0, 0, 0x80, 0x80, 1, 1, 2, 2, 3, 3}, {}, {}, false};
  // Each 16-bit sample keeps its high byte: 0xFFFF, 0x0000, 0x8080 gives 255, 0, 128, then 0x0101,
  // 0x0202, 0x0303 gives 1, 2, 3, each with alpha 255 added.
  ASSERT_TRUE(sync.set_image(test::write_png(deep)).ok());
  EXPECT_EQ(decode_png(read_bytes_with_xclip("image/png"))->bytes,
            (std::vector<std::uint8_t>{255, 0, 128, 255, 1, 2, 3, 255}));
  EXPECT_EQ(text_of(poll(true)), "(nothing)");
}

// No server answers at :999999, so the open fails; once DISPLAY is restored the next call opens
// again, and its first read only records "reachable" before "changed" is reported.
TEST_F(ClipboardSyncTest, OpenFailureIsRetriedOnTheNextCall) {
  ::setenv("DISPLAY", ":999999", 1);
  EXPECT_FALSE(sync.changed_content(false).ok());
  ::setenv("DISPLAY", server_->display().c_str(), 1);
  offer_text_with_xclip("reachable");
  EXPECT_EQ(text_of(poll(false)), "(nothing)");
  offer_text_with_xclip("changed");
  EXPECT_EQ(text_of(poll(false)), "changed");
}

}  // namespace
}  // namespace zarn::clipboard
