/*
 * Captures the root window natively for the Xorg session. open runs its checks in order: no
 * Wayland, scale 1.0, a screen, a 32-bit LSB-first TrueColor root visual with BGRX masks, and
 * RandR. It then subscribes to RandR layout notifications and, when MIT-SHM works, attaches one
 * shared segment sized for max_pixels. grab uses that segment when the rectangle fits and plain
 * GetImage otherwise, and drain_events reports layout changes or a lost connection between grabs.
 * ShmSegment ties the segment to the connection it was attached through.
 */
#include "capture/x11_shm_grab.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/log.hpp"
#include "common/process.hpp"

namespace zarn::capture {

// A System V shared-memory segment attached both here and in the X server. The id is removed
// as soon as the server holds it, so the memory goes away with the last detach even if we die.
class ShmSegment {
 public:
  static Result<std::unique_ptr<ShmSegment>> create(xcb_connection_t* connection, std::size_t size) {
    // A private, owner-only segment of the caller's byte count.
    int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return fail("shmget failed: " + os_error_text(errno));
    // Mapped read-only here because this side only copies frames out of it.
    void* address = ::shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) {
      int error = errno;
      ::shmctl(id, IPC_RMID, nullptr);
      return fail("shmat failed: " + os_error_text(error));
    }
    std::unique_ptr<ShmSegment> segment(new ShmSegment(connection, static_cast<std::uint8_t*>(address), size));
    segment->id_ = xcb_generate_id(connection);
    x11::ErrorReply error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment->id_, static_cast<std::uint32_t>(id), 0)));
    ::shmctl(id, IPC_RMID, nullptr);
    if (error || xcb_connection_has_error(connection) != 0) {
      // The server holds no attachment, so the destructor must not send a detach. It still unmaps
      // locally when the segment is dropped on return.
      segment->attached_ = false;
      return fail(error ? "MIT-SHM attach failed: " + x_error_text(*error) : std::string("MIT-SHM attach failed"));
    }
    return segment;
  }

  ~ShmSegment() {
    // A detach is sent only over a healthy connection. The flush pushes it out before the
    // connection, which is released after this segment, is closed.
    if (attached_ && xcb_connection_has_error(connection_) == 0) {
      xcb_shm_detach(connection_, id_);
      xcb_flush(connection_);
    }
    ::shmdt(address_);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  xcb_shm_seg_t id() const { return id_; }
  const std::uint8_t* data() const { return address_; }
  std::size_t size() const { return size_; }

 private:
  ShmSegment(xcb_connection_t* connection, std::uint8_t* address, std::size_t size)
      : connection_(connection), address_(address), size_(size) {}
  xcb_connection_t* connection_;
  std::uint8_t* address_;
  std::size_t size_;
  xcb_shm_seg_t id_ = 0;
  bool attached_ = true;
};

namespace {

const xcb_visualtype_t* find_root_visual(const xcb_screen_t& screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen.root_visual) return visuals.data;
    }
  }
  return nullptr;
}

const xcb_format_t* find_pixmap_format(const xcb_setup_t* setup, std::uint8_t depth) {
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data;
  }
  return nullptr;
}

bool shm_supported(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_shm_id);
  if (ext == nullptr || ext->present == 0) return false;
  x11::Reply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  // An extension that is present but whose version query gets no answer counts as unsupported.
  return version != nullptr;
}

// A recycled buffer usually has the right size already; resizing only then avoids zero-filling
// a whole frame that the copy overwrites anyway.
void fit(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
  if (buffer.size() != bytes) {
    buffer.clear();
    buffer.resize(bytes);
  }
}

}  // namespace

X11ShmGrab::X11ShmGrab(X11ShmGrab&&) noexcept = default;
X11ShmGrab& X11ShmGrab::operator=(X11ShmGrab&&) noexcept = default;
X11ShmGrab::~X11ShmGrab() = default;

Result<X11ShmGrab> X11ShmGrab::open(double scale_factor, std::uint64_t max_pixels) {
  auto environment = GraphicalEnvironment::current();
  if (environment.wayland_display) return fail("Wayland sessions use capture fallback");
  // Written as a negated equality so that a NaN scale is also rejected.
  if (!(scale_factor == 1.0)) return fail("scaled display uses capture fallback");

  auto opened = connect_default_display();
  if (!opened) return std::move(opened).error();
  xcb_connection_t* c = opened->connection.get();
  const xcb_screen_t* screen = screen_of(c, opened->preferred_screen);
  if (screen == nullptr) return fail("Xorg screen unavailable");
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_format_t* format = find_pixmap_format(setup, screen->root_depth);
  if (format == nullptr) return fail("Xorg pixel format unavailable");
  const xcb_visualtype_t* visual = find_root_visual(*screen);
  if (visual == nullptr) return fail("Xorg root visual unavailable");
  // Native frames are copied raw, so the server's pixels must already be four bytes each in memory
  // order B, G, R, X. That means little-endian 32-bit pixels with red in the high byte; any other
  // layout goes to the converting path.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || format->bits_per_pixel != 32 ||
      visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->red_mask != 0xff0000 ||
      visual->green_mask != 0x00ff00 || visual->blue_mask != 0x0000ff) {
    return fail("Xorg pixel format uses capture fallback");
  }

  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr == nullptr || randr->present == 0) return fail("RandR extension unavailable");
  // Screen, CRTC and output changes are the events that drain_events later reports as a layout
  // change.
  constexpr std::uint16_t kLayoutEvents = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                          XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
  x11::ErrorReply error(
      xcb_request_check(c, xcb_randr_select_input_checked(c, screen->root, kLayoutEvents)));
  if (error) return fail(x_error_text(*error));
  if (int code = xcb_connection_has_error(c); code != 0) return fail(connection_error_text(code));

  X11ShmGrab capture;
  capture.environment_ = std::move(environment);
  capture.root_ = screen->root;
  capture.root_depth_ = screen->root_depth;
  capture.randr_first_event_ = randr->first_event;
  // A max_pixels of 0, or a failed segment, leaves shm_ empty. Capture then runs on plain
  // GetImage, and open still succeeds.
  if (shm_supported(c) && max_pixels > 0) {
    // Four bytes per pixel; for example, 1920 x 1080 pixels make an 8294400-byte segment.
    auto segment = ShmSegment::create(c, static_cast<std::size_t>(max_pixels) * 4);
    if (segment) {
      capture.shm_ = std::move(*segment);
    } else {
      log::get(log::kCapture)->debug("Xorg capture uses GetImage: {}", segment.error().render());
    }
  }
  capture.connection_ = std::move(opened->connection);
  return capture;
}

X11ShmGrab::Pending X11ShmGrab::drain_events() {
  xcb_connection_t* c = connection_.get();
  Pending pending = Pending::kNothing;
  // Polls until the queue is empty, so one call consumes every pending event, not only the first
  // layout notification.
  while (x11::Event event{xcb_poll_for_event(c)}) {
    // The top bit marks events sent by other clients; masking it lets those match too.
    const std::uint8_t type = event->response_type & 0x7f;
    // RandR sends CRTC and output changes as its generic notify event and screen changes under
    // their own event code.
    if (type == randr_first_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_first_event_ + XCB_RANDR_NOTIFY) {
      pending = Pending::kLayoutChanged;
    }
  }
  // A broken connection takes precedence over any layout change seen before it.
  if (xcb_connection_has_error(c) != 0) return Pending::kConnectionLost;
  return pending;
}

Status X11ShmGrab::grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t>& buffer) {
  constexpr auto kI16Min = std::numeric_limits<std::int16_t>::min();
  constexpr auto kI16Max = std::numeric_limits<std::int16_t>::max();
  constexpr auto kU16Max = std::numeric_limits<std::uint16_t>::max();
  if (x < kI16Min || x > kI16Max || y < kI16Min || y > kI16Max) {
    return fail("out of range integral type conversion attempted");
  }
  if (width > kU16Max || height > kU16Max) return fail("out of range integral type conversion attempted");
  const auto x16 = static_cast<std::int16_t>(x);
  const auto y16 = static_cast<std::int16_t>(y);
  const auto w16 = static_cast<std::uint16_t>(width);
  const auto h16 = static_cast<std::uint16_t>(height);
  // Shared memory is used only when the frame fits the segment. With the 1920 x 1080 segment
  // above, a 2560 x 1440 grab needs 14745600 bytes and so uses plain GetImage.
  if (shm_ && static_cast<std::size_t>(width) * height * 4 <= shm_->size()) return grab_shared(x16, y16, w16, h16, buffer);
  return grab_plain(x16, y16, w16, h16, buffer);
}

Status X11ShmGrab::grab_shared(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                                std::vector<std::uint8_t>& buffer) {
  xcb_connection_t* c = connection_.get();
  xcb_generic_error_t* raw_error = nullptr;
  x11::Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      c, xcb_shm_get_image(c, root_, x, y, width, height, 0xFFFFFFFF, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->id(), 0),
      &raw_error));
  x11::ErrorReply error(raw_error);
  if (error) return fail(x_error_text(*error));
  if (!reply) return fail(connection_error_text(xcb_connection_has_error(c)));
  // Catches a root depth change since open, which would break the BGRX assumption.
  if (reply->depth != root_depth_) return fail("Xorg capture depth changed");
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  // `size` is the byte count the server wrote into the segment, and it must be exactly four bytes
  // per pixel.
  if (reply->size != bytes) return fail("Unexpected Xorg frame size");
  fit(buffer, bytes);
  // Copied out so the next grab can reuse the segment while the caller keeps this frame.
  std::memcpy(buffer.data(), shm_->data(), bytes);
  return {};
}

Status X11ShmGrab::grab_plain(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                               std::vector<std::uint8_t>& buffer) {
  xcb_connection_t* c = connection_.get();
  xcb_generic_error_t* raw_error = nullptr;
  x11::Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, width, height, 0xFFFFFFFF), &raw_error));
  x11::ErrorReply error(raw_error);
  if (error) return fail(x_error_text(*error));
  if (!reply) return fail(connection_error_text(xcb_connection_has_error(c)));
  if (reply->depth != root_depth_) return fail("Xorg capture depth changed");
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // The reply length counts 4-byte units, so it must equal the pixel count. The data length check
  // also guards the copy below.
  if (reply->length != pixels || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < pixels * 4) {
    return fail("Unexpected Xorg frame size");
  }
  fit(buffer, pixels * 4);
  std::memcpy(buffer.data(), xcb_get_image_data(reply.get()), pixels * 4);
  return {};
}

}  // namespace zarn::capture
