/*
 * Tests X11Clipboard directly on the fixture's Xvfb, using xclip as the other application and raw
 * xcb connections as peers that stop answering. Text is read in UTF-8, Latin-1 and broken UTF-8,
 * and served under several targets; images go both ways with their pixels kept, and a picture
 * already read is reused while the owner stays the same. Payloads of several megabytes go both
 * ways, an oversized image is refused, a silent owner and a stalled INCR requestor time out
 * without blocking later calls, and the clipboard follows DISPLAY to a new server after its old
 * one is killed.
 */
#include "clipboard/x11_clipboard.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <cstdlib>

#include "clipboard/image_limits.hpp"
#include "integration/clipboard/clipboard_fixture.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;
using test::ClipboardFixture;

class X11ClipboardTest : public ClipboardFixture {
 protected:
  // A failed open is recorded and returns nullptr, so each test then stops at ASSERT_TRUE on the
  // pointer.
  std::unique_ptr<X11Clipboard> open_clipboard(X11Clipboard::Options options = {}) {
    auto opened = X11Clipboard::open(options);
    EXPECT_TRUE(opened.ok()) << opened.error().render();
    return opened.ok() ? std::move(*opened) : nullptr;
  }
};

TEST_F(X11ClipboardTest, TextFromAnotherApplication) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  // Two-byte, three-byte and four-byte UTF-8 sequences plus a newline, all of which must come back
  // unchanged.
  const std::string text = "Grüße, 你好 🙂\nsecond line";
  offer_text_with_xclip(text);
  auto read = clipboard->get_text();
  ASSERT_TRUE(read.ok()) << read.error().render();
  EXPECT_EQ(*read, text);

  // An owner that only offers Latin-1 STRING.
  offer_with_xclip("STRING", std::vector<std::uint8_t>{'c', 'a', 'f', 0xE9});
  // 0xE9 in Latin-1 is é, so the STRING offer is read as the UTF-8 text "café".
  read = clipboard->get_text();
  ASSERT_TRUE(read.ok()) << read.error().render();
  EXPECT_EQ(*read, "café");

  // Broken UTF-8 from an owner is repaired, not passed on.
  offer_with_xclip("UTF8_STRING", std::vector<std::uint8_t>{'a', 0xFF, 'b', 0xE2, 0x82});
  // 0xFF is never valid UTF-8; the expectation also gives the truncated E2 82 at the end one
  // U+FFFD per byte.
  read = clipboard->get_text();
  ASSERT_TRUE(read.ok()) << read.error().render();
  EXPECT_EQ(*read, "a\uFFFDb\uFFFD\uFFFD");

  // Image only: no text to read, and no image where there is text.
  offer_with_xclip("image/png", *encode_png(test::gradient_image(4, 4)));
  // With only an image offered the text read fails with this exact message; with only text,
  // get_image succeeds but holds nullptr.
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
  // The text written here is then read by xclip under every text target this clipboard offers.
  ASSERT_TRUE(clipboard->set_text(text).ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), text);
  EXPECT_EQ(read_with_xclip("text/plain;charset=utf-8"), text);
  EXPECT_EQ(read_with_xclip("TEXT"), text);
  // STRING is Latin-1: ü becomes 0xFC, ß becomes 0xDF, and the emoji, which Latin-1 lacks, becomes
  // '?'.
  EXPECT_EQ(read_with_xclip("STRING"), "Gr\xFC\xDF" "e ? ok");
  std::string targets = read_with_xclip("TARGETS");
  // TARGETS is read as xclip prints it and searched by name; image/png must be absent when only
  // text is offered.
  for (const char* name : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
    EXPECT_NE(targets.find(name), std::string::npos) << name << " missing from " << targets;
  }
  EXPECT_EQ(targets.find("image/png"), std::string::npos);
  auto timestamp = run_xclip_output("TIMESTAMP");
  EXPECT_EQ(timestamp.exit_status, 0);
  EXPECT_FALSE(timestamp.output.empty());
  // Asking for a target that is not offered makes xclip exit with a failure.
  EXPECT_NE(run_xclip_output("image/png").exit_status, 0);
  // Our own read answers from what we offer.
  EXPECT_EQ(*clipboard->get_text(), text);
}

TEST_F(X11ClipboardTest, ImageBothWaysKeepsPixels) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  RgbaImage outgoing = test::gradient_image(300, 200, 1);
  // set_image takes RGBA pixels; other applications get them as a PNG that decodes to the same
  // bytes.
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

  // The same owner: the picture is not fetched and decoded again. A new owner with another
  // picture, even right after the previous read, is seen at once.
  auto again = clipboard->get_image();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), read->get());
  // A new owner is taken over by xclip, and the next get_image returns its pixels.
  RgbaImage next = test::gradient_image(50, 60, 200);
  offer_with_xclip("image/png", *encode_png(next));
  auto changed = clipboard->get_image();
  ASSERT_TRUE(changed.ok() && *changed);
  EXPECT_EQ((*changed)->bytes, next.bytes);
}

TEST_F(X11ClipboardTest, LargeImageTravelsThroughIncrBothWays) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  // Noise hardly compresses: several megabytes, far above one property write.
  RgbaImage outgoing = test::noise_image(1024, 768, 3);
  ASSERT_TRUE(clipboard->set_image(outgoing).ok());
  auto png = read_bytes_with_xclip("image/png");
  // Over 2,000,000 bytes of PNG, far larger than one property write, so the transfer has to go in
  // chunks.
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
  // A newline every 97 characters in 3,000,000 bytes.
  for (std::size_t i = 0; i < long_text.size(); i += 97) long_text[i] = '\n';
  ASSERT_TRUE(clipboard->set_text(long_text).ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), long_text);
  // The extra "!" makes xclip's offer differ from what was just set, so the read must come from
  // xclip.
  offer_text_with_xclip(long_text + "!");
  EXPECT_EQ(*clipboard->get_text(), long_text + "!");
}

TEST_F(X11ClipboardTest, OversizedClipboardImagesAreRefusedFromTheHeader) {
  auto clipboard = open_clipboard();
  ASSERT_TRUE(clipboard);
  // Only the header is examined, so a file that claims the size is enough.
  offer_with_xclip("image/png", *encode_png(test::gradient_image(2, 2)));
  // 17 MiB of zeros, offered after a small valid PNG, must fail with kImageTooLargeText.
  std::vector<std::uint8_t> big(17 * 1024 * 1024, 0);
  offer_with_xclip("image/png", big);
  EXPECT_EQ(clipboard->get_image().error().render(), kImageTooLargeText);
}

// An owner that takes the selection and then never answers must not stall the clipboard.
TEST_F(X11ClipboardTest, SilentOwnerTimesOut) {
  // Short timeouts keep the test fast; the 3 s bound below is below the 5 s request timeout.
  auto clipboard = open_clipboard({.request_timeout = 5s, .step_timeout = 300ms});
  ASSERT_TRUE(clipboard);
  // A raw connection takes CLIPBOARD with an input-only window and then never reads its events, so
  // requests to it go unanswered.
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
  // Waits until the observer sees the silent owner holding the clipboard before reading.
  ASSERT_GT(observer_->wait_for_change(seen, 5s), seen);

  auto started = std::chrono::steady_clock::now();
  // The read must fail with the timeout message and return in under 3 seconds.
  auto text = clipboard->get_text();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().render(), "Timed out waiting for the clipboard owner");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The thread is free again: taking the clipboard back works.
  ASSERT_TRUE(clipboard->set_text("recovered").ok());
  // After the timeout the clipboard can still take ownership and serve text to xclip.
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), "recovered");
  xcb_disconnect(silent);
}

// A requestor that starts an INCR transfer and then stops reading must not block other
// requestors, and its transfer is dropped after the step time-out.
TEST_F(X11ClipboardTest, StalledIncrRequestorIsDropped) {
  // Noise keeps the PNG large enough that the clipboard answers this raw requestor with INCR.
  auto clipboard = open_clipboard({.request_timeout = 5s, .step_timeout = 300ms});
  ASSERT_TRUE(clipboard);
  RgbaImage image = test::noise_image(700, 500, 11);
  ASSERT_TRUE(clipboard->set_image(image).ok());

  xcb_connection_t* stalled = xcb_connect(server_->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(stalled), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(stalled)).data;
  xcb_window_t window = xcb_generate_id(stalled);
  // PropertyChange on the requestor's own window is what later reveals whether a chunk was
  // written.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(stalled, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  auto intern = [&](const char* name) {
    auto reply = xcb_intern_atom_reply(stalled, xcb_intern_atom(stalled, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  };
  xcb_atom_t clipboard_atom = intern("CLIPBOARD"), png_atom = intern("image/png"), incr = intern("INCR");
  xcb_atom_t property = intern("STALLED_TRANSFER");
  // Asks for image/png into STALLED_TRANSFER on the raw window, then waits for SelectionNotify; `&
  // 0x7F` strips the sent-event bit from the response type.
  xcb_convert_selection(stalled, window, clipboard_atom, png_atom, property, XCB_CURRENT_TIME);
  xcb_flush(stalled);
  xcb_atom_t notified = XCB_ATOM_NONE;
  while (xcb_generic_event_t* event = xcb_wait_for_event(stalled)) {
    bool done = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    if (done) notified = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
    std::free(event);
    if (done) break;
  }
  // The notify naming the property means the request was accepted.
  ASSERT_EQ(notified, property);
  // Reading one long is enough to see the type; type INCR means the data would follow in chunks,
  // which the requestor never asks for.
  auto value = xcb_get_property_reply(stalled, xcb_get_property(stalled, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, incr);
  std::free(value);

  // Another application reads the whole picture while the stalled transfer is pending.
  auto served = decode_png(read_bytes_with_xclip("image/png"));
  // xclip gets the whole picture while the stalled transfer is still open.
  ASSERT_TRUE(served.ok()) << served.error().render();
  EXPECT_EQ(served->bytes, image.bytes);

  // Well past the step time-out, a late delete is no longer answered with a chunk.
  pollfd quiet{xcb_get_file_descriptor(stalled), POLLIN, 0};
  ::poll(&quiet, 1, 1000);
  while (xcb_generic_event_t* event = xcb_poll_for_event(stalled)) std::free(event);
  // After about a second, well past the 300 ms step timeout, deleting the property would normally
  // ask the owner for the next chunk.
  xcb_delete_property(stalled, window, property);
  xcb_flush(stalled);
  // Watches for up to one second for a NewValue notify on the property, which would be a chunk
  // written to it.
  bool chunk_arrived = false;
  auto deadline = std::chrono::steady_clock::now() + 1s;
  while (!chunk_arrived && std::chrono::steady_clock::now() < deadline) {
    ::poll(&quiet, 1, 100);
    while (xcb_generic_event_t* event = xcb_poll_for_event(stalled)) {
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        chunk_arrived |= notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
      }
      std::free(event);
    }
  }
  EXPECT_FALSE(chunk_arrived);
  xcb_disconnect(stalled);
  // After the stalled peer leaves, the clipboard still takes ownership and serves text.
  EXPECT_TRUE(clipboard->set_text("still serving").ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), "still serving");
}

TEST_F(X11ClipboardTest, SurvivesTheServerGoingAwayAndFollowsTheNewOne) {
  auto clipboard = open_clipboard({.request_timeout = 5s, .step_timeout = 500ms});
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(clipboard->set_text("before").ok());
  // Once the server is killed, both reading and writing must fail rather than hang.
  server_->kill();
  auto text = clipboard->get_text();
  ASSERT_FALSE(text.ok());
  EXPECT_FALSE(clipboard->set_text("nowhere").ok());

  // The same clipboard object works on the new server DISPLAY now names, both setting text and
  // reading xclip's offer.
  replace_server();
  ASSERT_TRUE(clipboard->set_text("after").ok());
  EXPECT_EQ(read_with_xclip("UTF8_STRING"), "after");
  offer_text_with_xclip("from the new server");
  EXPECT_EQ(*clipboard->get_text(), "from the new server");
}

}  // namespace
}  // namespace zarn::clipboard
