#include "clipboard/x11_clipboard.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include "clipboard/image_limits.hpp"
#include "integration/clipboard/clipboard_fixture.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;
using test::ClipboardFixture;

class X11ClipboardTest : public ClipboardFixture {
 protected:
  std::unique_ptr<X11Clipboard> open_clipboard(X11Clipboard::Options options = {}) {
    auto opened = X11Clipboard::open(options);
    EXPECT_TRUE(opened.ok()) << opened.error().render();
    return opened.ok() ? std::move(*opened) : nullptr;
  }
};

TEST_F(X11ClipboardTest, TextFromAnotherApplication) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string text = "Grüße, 你好 🙂\nsecond line";
  offer_text_with_xclip(text);
  auto read = clipboard->get_text();
  ASSERT_TRUE(read.ok()) << read.error().render();
  EXPECT_EQ(*read, text);

  // An owner that only offers Latin-1 STRING.
  offer_with_xclip("STRING", std::vector<std::uint8_t>{'c', 'a', 'f', 0xE9});
  read = clipboard->get_text();
  ASSERT_TRUE(read.ok()) << read.error().render();
  EXPECT_EQ(*read, "café");

  // Image only: no text to read, and no image where there is text.
  offer_with_xclip("image/png", *encode_png(test::gradient_image(4, 4)));
  EXPECT_EQ(clipboard->get_text().error().render(), "The clipboard contains no text");
  offer_text_with_xclip("plain");
  auto image = clipboard->get_image();
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(*image, nullptr);
}

TEST_F(X11ClipboardTest, TextToAnotherApplication) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string text = "Grüße 🙂 ok";
  ASSERT_TRUE(clipboard->set_text(text).ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), text);
  EXPECT_EQ(read_with_xclip("text/plain;charset=utf-8"), text);
  EXPECT_EQ(read_with_xclip("TEXT"), text);
  EXPECT_EQ(read_with_xclip("STRING"), "Gr\xFC\xDF" "e ? ok");
  std::string targets = read_with_xclip("TARGETS");
  for (const char* name : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
    EXPECT_NE(targets.find(name), std::string::npos) << name << " missing from " << targets;
  }
  EXPECT_EQ(targets.find("image/png"), std::string::npos);
  EXPECT_NE(run_xclip_output("image/png").exit_status, 0);
  // Our own read answers from what we offer.
  EXPECT_EQ(*clipboard->get_text(), text);
}

TEST_F(X11ClipboardTest, ImageBothWaysKeepsPixels) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  RgbaImage outgoing = test::gradient_image(300, 200, 1);
  ASSERT_TRUE(clipboard->set_image(outgoing).ok());
  EXPECT_NE(read_with_xclip("TARGETS").find("image/png"), std::string::npos);
  auto served = decode_png(read_bytes_with_xclip("image/png"));
  ASSERT_TRUE(served.ok()) << served.error().render();
  EXPECT_EQ(served->width, 300u);
  EXPECT_EQ(served->bytes, outgoing.bytes);

  RgbaImage incoming = test::gradient_image(123, 77, 9);
  offer_with_xclip("image/png", *encode_png(incoming));
  auto read = clipboard->get_image();
  ASSERT_TRUE(read.ok()) << read.error().render();
  ASSERT_NE(*read, nullptr);
  EXPECT_EQ((*read)->width, 123u);
  EXPECT_EQ((*read)->height, 77u);
  EXPECT_EQ((*read)->bytes, incoming.bytes);
}

TEST_F(X11ClipboardTest, LargeImageTravelsThroughIncrBothWays) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  // Noise hardly compresses: several megabytes, far above one property write.
  RgbaImage outgoing = test::noise_image(1024, 768, 3);
  ASSERT_TRUE(clipboard->set_image(outgoing).ok());
  auto png = read_bytes_with_xclip("image/png");
  EXPECT_GT(png.size(), 2'000'000u);
  auto served = decode_png(png);
  ASSERT_TRUE(served.ok()) << served.error().render();
  EXPECT_EQ(served->bytes, outgoing.bytes);

  RgbaImage incoming = test::noise_image(900, 700, 4);
  auto incoming_png = encode_png(incoming);
  ASSERT_TRUE(incoming_png.ok());
  EXPECT_GT(incoming_png->size(), 2'000'000u);
  offer_with_xclip("image/png", *incoming_png);
  auto read = clipboard->get_image();
  ASSERT_TRUE(read.ok()) << read.error().render();
  ASSERT_NE(*read, nullptr);
  EXPECT_EQ((*read)->bytes, incoming.bytes);

  // A large text goes the same way.
  std::string long_text(3'000'000, 'x');
  for (std::size_t i = 0; i < long_text.size(); i += 97) long_text[i] = '\n';
  ASSERT_TRUE(clipboard->set_text(long_text).ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), long_text);
  offer_text_with_xclip(long_text + "!");
  EXPECT_EQ(*clipboard->get_text(), long_text + "!");
}

TEST_F(X11ClipboardTest, OversizedClipboardImagesAreRefusedFromTheHeader) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  // Only the header is examined, so a file that claims the size is enough.
  offer_with_xclip("image/png", *encode_png(test::gradient_image(2, 2)));
  std::vector<std::uint8_t> big(17 * 1024 * 1024, 0);
  offer_with_xclip("image/png", big);
  EXPECT_EQ(clipboard->get_image().error().render(), kImageTooLargeText);
}

// An owner that takes the selection and then never answers must not stall the clipboard.
TEST_F(X11ClipboardTest, SilentOwnerTimesOut) {
  auto clipboard = open_clipboard({.request_timeout = 5s, .step_timeout = 300ms});
  ASSERT_TRUE(clipboard);
  xcb_connection_t* silent = xcb_connect(server_->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(silent), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(silent)).data;
  xcb_window_t window = xcb_generate_id(silent);
  xcb_create_window(silent, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  auto atom = xcb_intern_atom_reply(silent, xcb_intern_atom(silent, 0, 9, "CLIPBOARD"), nullptr);
  std::uint64_t seen = observer_->change_count();
  xcb_set_selection_owner(silent, window, atom->atom, XCB_CURRENT_TIME);
  std::free(atom);
  xcb_flush(silent);
  ASSERT_GT(observer_->wait_for_change(seen, 5s), seen);

  auto started = std::chrono::steady_clock::now();
  auto text = clipboard->get_text();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().render(), "Timed out waiting for the clipboard owner");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The thread is free again: taking the clipboard back works.
  ASSERT_TRUE(clipboard->set_text("recovered").ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), "recovered");
  xcb_disconnect(silent);
}

TEST_F(X11ClipboardTest, SurvivesTheServerGoingAwayAndFollowsTheNewOne) {
  auto clipboard = open_clipboard({.request_timeout = 5s, .step_timeout = 500ms});
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(clipboard->set_text("before").ok());
  server_->kill();
  auto text = clipboard->get_text();
  ASSERT_FALSE(text.ok());
  EXPECT_FALSE(clipboard->set_text("nowhere").ok());

  replace_server();
  ASSERT_TRUE(clipboard->set_text("after").ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), "after");
  offer_text_with_xclip("from the new server");
  EXPECT_EQ(*clipboard->get_text(), "from the new server");
}

}  // namespace
}  // namespace zarn::clipboard
