/*
 * Lists RandR monitors and grabs a monitor's rectangle with core GetImage, each over its own
 * short-lived connection to the default display. layout_of gathers the server's bits per pixel,
 * scanline padding, byte order and root-visual channel masks. zpixmap_to_rgba uses that layout to
 * unpack each pixel and rescale each channel to a byte, so TrueColor data of 16, 24 or 32 bits per
 * pixel all becomes RGBA.
 */
#include "capture/x11_getimage_fallback.hpp"

#include <xcb/randr.h>

#include <bit>
#include <limits>

#include "capture/x11_display.hpp"
#include "common/try.hpp"

namespace zarn::capture {

namespace {

struct Channel {
  std::uint32_t mask;
  int shift;
  std::uint32_t max;
};

Channel channel(std::uint32_t mask) {
  // A missing channel gets max 1, so to_byte never divides by zero; its output is 0 anyway.
  if (mask == 0) return {0, 0, 1};
  int shift = std::countr_zero(mask);
  return {mask, shift, mask >> shift};
}

std::uint8_t to_byte(std::uint32_t pixel, const Channel& c) {
  if (c.mask == 0) return 0;
  // Scales the channel value to 0..255. A red mask of 0xf800 gives shift 11 and max 31, so the
  // value 31 becomes 255 and the value 16 becomes 16 * 255 / 31 = 131.
  return static_cast<std::uint8_t>(((pixel & c.mask) >> c.shift) * 255u / c.max);
}

std::string atom_name(xcb_connection_t* connection, xcb_atom_t atom) {
  x11::Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
  // Falls back to the atom's number when its name cannot be fetched.
  if (!reply) return std::to_string(atom);
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

Result<PixelLayout> layout_of(xcb_connection_t* connection, const xcb_screen_t& screen) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  PixelLayout layout;
  layout.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  bool found_format = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    // The first pixmap format that matches the root depth decides the bits per pixel and row
    // padding of root-window images.
    if (it.data->depth == screen.root_depth) {
      layout.bits_per_pixel = it.data->bits_per_pixel;
      layout.scanline_pad = it.data->scanline_pad;
      found_format = true;
      break;
    }
  }
  if (!found_format) return fail("Xorg pixel format unavailable");
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      // The channel masks come from the root visual, which is searched for across every allowed
      // depth.
      if (visuals.data->visual_id == screen.root_visual) {
        layout.red_mask = visuals.data->red_mask;
        layout.green_mask = visuals.data->green_mask;
        layout.blue_mask = visuals.data->blue_mask;
        return layout;
      }
    }
  }
  return fail("Xorg root visual unavailable");
}

}  // namespace

Result<std::vector<MonitorDescription>> list_monitors() {
  ZARN_TRY(auto opened, connect_default_display());
  xcb_connection_t* c = opened.connection.get();
  xcb_screen_t* screen = screen_of(c, opened.preferred_screen);
  if (screen == nullptr) return fail("X screen " + std::to_string(opened.preferred_screen) + " not found");

  std::vector<MonitorDescription> monitors;
  x11::Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
  // GetMonitors needs RandR 1.5. Older servers, or a version query with no answer, leave the list
  // empty and take the whole-screen fallback below.
  if (version && (version->major_version > 1 || version->minor_version >= 5)) {
    xcb_generic_error_t* raw_error = nullptr;
    x11::Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), &raw_error));
    x11::ErrorReply error(raw_error);
    if (error) return fail("RandR monitor query failed: " + x_error_text(*error));
    if (!reply) return fail(connection_error_text(xcb_connection_has_error(c)));
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const auto& info = *it.data;
      // The scale factor is always 1.0 on this path.
      monitors.push_back(MonitorDescription{atom_name(c, info.name), info.x, info.y, info.width, info.height, 1.0,
                                            info.primary != 0});
    }
  }
  // Also reached when GetMonitors answers with no monitors.
  if (monitors.empty()) {
    monitors.push_back(MonitorDescription{"screen", 0, 0, screen->width_in_pixels, screen->height_in_pixels, 1.0, true});
  }
  return monitors;
}

Result<RgbaImage> capture_monitor_rgba(const MonitorDescription& monitor) {
  constexpr auto kI16 = std::numeric_limits<std::int16_t>::max();
  constexpr auto kU16 = std::numeric_limits<std::uint16_t>::max();
  // GetImage carries x and y as 16-bit signed values and width and height as 16-bit unsigned
  // values. Larger values are refused here rather than truncated by the casts below.
  if (monitor.x < -kI16 - 1 || monitor.x > kI16 || monitor.y < -kI16 - 1 || monitor.y > kI16 ||
      monitor.width > kU16 || monitor.height > kU16) {
    return fail("monitor geometry out of range for X11");
  }
  ZARN_TRY(auto opened, connect_default_display());
  xcb_connection_t* c = opened.connection.get();
  xcb_screen_t* screen = screen_of(c, opened.preferred_screen);
  if (screen == nullptr) return fail("X screen " + std::to_string(opened.preferred_screen) + " not found");
  ZARN_TRY(auto layout, layout_of(c, *screen));

  xcb_generic_error_t* raw_error = nullptr;
  x11::Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(monitor.x),
                    static_cast<std::int16_t>(monitor.y), static_cast<std::uint16_t>(monitor.width),
                    static_cast<std::uint16_t>(monitor.height), 0xFFFFFFFF),
      &raw_error));
  x11::ErrorReply error(raw_error);
  if (error) return fail(x_error_text(*error));
  // A null reply without an X error means the connection itself failed.
  if (!reply) return fail(connection_error_text(xcb_connection_has_error(c)));
  return zpixmap_to_rgba(xcb_get_image_data(reply.get()), static_cast<std::size_t>(xcb_get_image_data_length(reply.get())),
                         monitor.width, monitor.height, layout);
}

Result<RgbaImage> zpixmap_to_rgba(const std::uint8_t* data, std::size_t length, std::uint32_t width,
                                  std::uint32_t height, const PixelLayout& layout) {
  const unsigned bpp = layout.bits_per_pixel;
  if (bpp != 16 && bpp != 24 && bpp != 32) return fail("unsupported X pixel size of " + std::to_string(bpp) + " bits");
  // A pad of 0 is treated as byte alignment, which avoids a division by zero.
  const unsigned pad = layout.scanline_pad == 0 ? 8 : layout.scanline_pad;
  // Bits per row are rounded up to the pad and then turned into bytes. For example, width 3 at 24
  // bits with pad 32 gives (72 + 31) / 32 * 32 / 8 = 12 bytes.
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * bpp + pad - 1) / pad * pad / 8;
  // Only the bytes for `height` rows are required; longer data is accepted and its tail ignored.
  if (length < row_bytes * height) return fail("X image data shorter than its size");
  const unsigned bytes = bpp / 8;
  const Channel red = channel(layout.red_mask);
  const Channel green = channel(layout.green_mask);
  const Channel blue = channel(layout.blue_mask);

  RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = data + row_bytes * y;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes;
      std::uint32_t pixel = 0;
      for (unsigned i = 0; i < bytes; ++i) {
        // Builds the pixel value in server byte order. With LSB first, byte i holds bits 8i and
        // up; otherwise the first byte is the most significant.
        unsigned shift = layout.lsb_first ? 8 * i : 8 * (bytes - 1 - i);
        pixel |= static_cast<std::uint32_t>(p[i]) << shift;
      }
      out[0] = to_byte(pixel, red);
      out[1] = to_byte(pixel, green);
      out[2] = to_byte(pixel, blue);
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace zarn::capture
