/*
 * Opens an XCB connection to the given display, creates and maps an override-redirect window the
 * size of the first root screen, gives it input focus and fetches the keyboard mapping so keycodes
 * can be named. All of this setup happens in the constructor. wait_for drains pending events
 * through record, which turns key and button events into text lines in events_. It then blocks
 * with poll on the connection's descriptor until enough lines exist or the deadline passes. If the
 * connection fails, the constructor returns early with no window, and ok reports the failure.
 */
#pragma once

// An X client that covers the screen with one focused window and records the key and button
// events it receives, e.g. "press a +shift" or "button-release 1".

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#undef Status

namespace zarn::test {

class XEventRecorder {
 public:
  explicit XEventRecorder(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    // On a failed connection the rest of setup is skipped, so keysyms_ stays empty and keysym_name
    // falls back to "keycode-N".
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    window_ = xcb_generate_id(connection_);
    // The values must follow the increasing bit order of the value mask: override-redirect (1)
    // first, then the event mask.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    min_keycode_ = setup->min_keycode;
    // The request covers every keycode from min to max; for a server range of 8..255 the count is
    // 255 - 8 + 1 = 248, which fits the uint8_t.
    auto* mapping = xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (mapping != nullptr) {
      per_code_ = mapping->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
      keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
      std::free(mapping);
    }
    // Waiting for this reply means the server has handled the earlier create, map and focus
    // requests before the constructor returns, since requests are processed in order.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~XEventRecorder() { xcb_disconnect(connection_); }
  XEventRecorder(const XEventRecorder&) = delete;
  XEventRecorder& operator=(const XEventRecorder&) = delete;

  bool ok() const { return xcb_connection_has_error(connection_) == 0; }

  // Events received so far, waiting (on the connection, not by sleeping) until `count` have
  // arrived or `timeout` passed.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Drains every queued event without blocking; xcb allocates each event, so it is freed after
      // recording.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        record(event);
        std::free(event);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Returns a copy of all lines recorded so far, which may be more than count.
      if (events_.size() >= count || left.count() <= 0) return events_;
      pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
  }
  // Everything that arrives within a short quiet period after `count` events: catches extras.
  std::vector<std::string> settle(std::size_t count) {
    // The first wait collects the expected events within 5 s. The second asks for one more, so it
    // returns early only if an extra event arrives; otherwise it spends the full 300 ms.
    wait_for(count);
    return wait_for(count + 1, std::chrono::milliseconds(300));
  }

 private:
  void record(xcb_generic_event_t* event) {
    // The high bit of response_type marks events sent with SendEvent; masking it records synthetic
    // events like real ones.
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        std::string text = (event->response_type & 0x7f) == XCB_KEY_PRESS ? "press " : "release ";
        text += keysym_name(key->detail);
        // Of the modifier state only Shift is reported.
        if (key->state & XCB_MOD_MASK_SHIFT) text += " +shift";
        events_.push_back(text);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
        std::string text =
            (event->response_type & 0x7f) == XCB_BUTTON_PRESS ? "button-press " : "button-release ";
        events_.push_back(text + std::to_string(button->detail));
        break;
      }
      default:
        break;
    }
  }
  std::string keysym_name(xcb_keycode_t code) const {
    // The table holds per_code_ keysyms per keycode starting at min_keycode_, and only the first
    // column is read: with min 8 and 4 per code, keycode 38 starts at (38 - 8) * 4 = 120.
    std::size_t at = static_cast<std::size_t>(code - min_keycode_) * per_code_;
    if (per_code_ == 0 || at >= keysyms_.size()) return "keycode-" + std::to_string(code);
    const char* name = XKeysymToString(keysyms_[at]);
    // Keysyms that Xlib cannot name are printed as their number.
    return name ? name : "keysym-" + std::to_string(keysyms_[at]);
  }

  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  // Replaced by the server's minimum keycode when the connection succeeds.
  xcb_keycode_t min_keycode_ = 8;
  // Stays 0 when the mapping reply is missing; keysym_name treats 0 as no mapping.
  std::uint8_t per_code_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::vector<std::string> events_;
};

}  // namespace zarn::test
