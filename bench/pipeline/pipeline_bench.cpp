// Per 1080p frame on a real X server: capture (MIT-SHM when available), BGRA to I420, OpenH264.
// A window is dragged across the screen between frames so every frame has real changes.
// Reports wall and process CPU time per stage and the share of the pipeline that is not encoding.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture/x11_capture_backend.hpp"
#include "common/log.hpp"
#include "convert/bench_timing.hpp"
#include "encoder/bgra_to_i420.hpp"
#include "encoder/h264_encoder.hpp"

namespace {

// kFrames samples are kept per stage; the first kWarmup iterations run the whole pipeline but are
// not recorded, so the loop runs 155 times.
constexpr int kFrames = 150;
constexpr int kWarmup = 5;

// Per-frame samples of one stage in milliseconds: wall[i] and cpu[i] always come from the same
// frame, because add() appends to both.
struct Stage {
  std::vector<double> wall;
  std::vector<double> cpu;
  void add(double w, double c) {
    wall.push_back(w);
    cpu.push_back(c);
  }
};

// Runs body, returns its result and, only when record is true, adds the elapsed wall and process
// CPU time of that call alone. Process CPU covers every thread of this process, so work the body
// hands to other threads is counted too.
template <class Body>
auto timed(Stage& stage, bool record, const Body& body) {
  const double w0 = zarn::bench::wall_ms();
  const double c0 = zarn::bench::process_cpu_ms();
  auto result = body();
  if (record) stage.add(zarn::bench::wall_ms() - w0, zarn::bench::process_cpu_ms() - c0);
  return result;
}

// Draws onto the root window: a desktop once, then a window at a new place per frame.
class Painter {
 public:
  // This connection is separate from the capture backend's. Failing to reach the X server ends the
  // whole process.
  Painter() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) {
      std::fprintf(stderr, "cannot connect to the X server\n");
      std::exit(1);
    }
    // Only the first screen of the setup is used. Every drawing goes onto its root window.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    gc_ = xcb_generate_id(connection_);
    // The graphics context is created with no values, and fill() sets its foreground before each
    // rectangle.
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
  }
  ~Painter() {
    xcb_free_gc(connection_, gc_);
    xcb_disconnect(connection_);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Sets the colour, then fills a single rectangle on the root window. Nothing is flushed here;
  // frame() waits for the server afterwards.
  void fill(std::uint32_t colour, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t rect{x, y, w, h};
    xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, &rect);
  }

  // At t == 0 it paints 54 bands of 20 rows (54 × 20 = 1080) across 1920 columns, each band a
  // different colour. Every call then moves and redraws the window.
  void frame(int t) {
    if (t == 0) {
      for (int band = 0; band < 54; ++band) {
        fill(0x203060u + static_cast<std::uint32_t>(band) * 0x010203u, 0, static_cast<std::int16_t>(band * 20), 1920, 20);
      }
    }
    // The window moves 9 px right and 4 px down per frame, e.g. t = 10 puts it at (190, 140). The
    // 660×430 fill from (x−9, y−4) covers the previous 640×400 window except when the position
    // wraps.
    const auto x = static_cast<std::int16_t>(100 + (t * 9) % 1200);
    const auto y = static_cast<std::int16_t>(100 + (t * 4) % 500);
    fill(0x204080u, static_cast<std::int16_t>(x - 9), static_cast<std::int16_t>(y - 4), 660, 430);  // old place, roughly
    fill(0xE0E0E0u, x, y, 640, 400);
    // The 18 bars have widths from 200 to 599 that depend on t, so the window's contents also
    // change every frame.
    for (int line = 0; line < 18; ++line) {
      fill(0x303030u, static_cast<std::int16_t>(x + 12), static_cast<std::int16_t>(y + 40 + line * 20),
           static_cast<std::uint16_t>(200 + (line * 37 + t) % 400), 10);
    }
    // Wait until the server has drawn it, so capture sees this frame.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  // Owned here and closed in the destructor. screen_ points into this connection's setup data and
  // is only valid while the connection is open.
  xcb_connection_t* connection_;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
};

}  // namespace

int main() {
  // Only warnings and worse are logged, so logging stays out of the timings.
  zarn::log::apply_filter("warn");
  auto capture = zarn::capture::X11CaptureBackend::open(0);
  if (!capture) {
    std::fprintf(stderr, "%s\n", capture.error().render().c_str());
    return 1;
  }
  const auto size = (*capture)->screen_size();
  // The encoder is sized to the captured screen, so every frame is the same size.
  auto encoder = zarn::encoder::H264Encoder::create(size.width, size.height);
  if (!encoder) {
    std::fprintf(stderr, "%s\n", encoder.error().render().c_str());
    return 1;
  }
  Painter painter;
  Stage capture_stage, convert_stage, encode_stage;
  // The three planes are reused across frames; the _into conversion writes into them instead of
  // allocating new ones.
  std::vector<std::uint8_t> y, u, v;
  std::size_t bytes = 0;
  for (int t = 0; t < kFrames + kWarmup; ++t) {
    painter.frame(t);
    // The first 5 frames still run the whole pipeline but are not recorded.
    const bool record = t >= kWarmup;
    // Capture is timed only after frame() has waited for the server, so drawing time stays out of
    // the capture figure.
    auto frame = timed(capture_stage, record, [&] { return (*capture)->capture_frame(); });
    if (!frame) {
      std::fprintf(stderr, "%s\n", frame.error().render().c_str());
      return 1;
    }
    auto converted = timed(convert_stage, record, [&] {
      return zarn::encoder::bgra_to_i420_strided_into(frame->data, frame->width, frame->height, frame->stride, y, u, v);
    });
    // A failed conversion ends the run with status 1 without printing anything.
    if (!converted) return 1;
    auto encoded = timed(encode_stage, record, [&] {
      return encoder->encode_i420({y, u, v, frame->width, frame->height});
    });
    if (!encoded) {
      std::fprintf(stderr, "%s\n", encoded.error().render().c_str());
      return 1;
    }
    // Only recorded frames count toward the byte total, matching the division by kFrames below.
    if (record) bytes += encoded->size();
    (*capture)->recycle_frame_buffer(std::move(frame->data));
  }

  using zarn::bench::mean;
  const double cap_w = mean(capture_stage.wall), cap_c = mean(capture_stage.cpu);
  const double conv_w = mean(convert_stage.wall), conv_c = mean(convert_stage.cpu);
  const double enc_w = mean(encode_stage.wall), enc_c = mean(encode_stage.cpu);
  const double total_c = cap_c + conv_c + enc_c;
  // Reports whether capture went through shared memory, the plain native path, or the fallback.
  std::printf("%ux%u, %d frames (dragged window), capture via %s\n", size.width, size.height, kFrames,
              (*capture)->native_uses_shared_memory() ? "MIT-SHM" : (*capture)->native() ? "GetImage" : "fallback");
  std::printf("  stage      wall ms/frame   cpu ms/frame\n");
  std::printf("  capture    %13.2f   %12.2f   (the X server's copy is not in our CPU time)\n", cap_w, cap_c);
  std::printf("  convert    %13.2f   %12.2f\n", conv_w, conv_c);
  std::printf("  encode     %13.2f   %12.2f   (baseline)\n", enc_w, enc_c);
  // CPU ms per frame × 30 frames gives ms per second, and dividing by 1000 then multiplying by 100
  // gives the share of a core; for example, 20 ms per frame is 60%.
  std::printf("  total      %13.2f   %12.2f   = %.0f%% of a core at 30 fps\n", cap_w + conv_w + enc_w, total_c,
              total_c * 30 / 10);
  std::printf("  not encoding: %.1f%% of the pipeline's CPU\n", 100.0 * (cap_c + conv_c) / total_c);
  // The target is met when capture and conversion together use at most a tenth of the encoder's
  // CPU time per frame.
  std::printf("  capture + convert = %.1f%% of encode (cpu), %.1f%% (wall); target <= 10%%: %s\n",
              100.0 * (cap_c + conv_c) / enc_c, 100.0 * (cap_w + conv_w) / enc_w,
              (cap_c + conv_c) <= 0.1 * enc_c ? "met" : "missed");
  std::printf("  %.0f bytes per frame\n", static_cast<double>(bytes) / kFrames);
  return 0;
}
