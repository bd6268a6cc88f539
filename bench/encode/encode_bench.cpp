// Encode cost per synthetic screen scene at 1080p: IDR and P frames, bytes per frame, and the
// conversion's share, all with the agent's encoder settings and a fresh encoder per scene.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "convert/bench_timing.hpp"
#include "encoder/bgra_to_i420.hpp"
#include "encoder/h264_encoder.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 90;
// Frame 45 is forced intra. Each scene therefore has two IDR frames and 88 P frames.
constexpr int kForcedIdrAt = 45;

using Frame = std::vector<std::uint8_t>;

// The loop bounds clip the rectangle to the frame, so windows and text partly off screen are drawn
// only where visible.
void fill_rect(Frame& f, int x0, int y0, int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  for (int y = std::max(0, y0); y < std::min(kHeight, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(kWidth, x0 + w); ++x) {
      std::uint8_t* p = &f[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  }
}

// Wallpaper gradient, a task bar and a few icons.
void draw_desktop(Frame& f) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &f[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      // The blue channel runs from 90 to 189 down the screen and green from 60 to 119 across it.
      p[0] = static_cast<std::uint8_t>(90 + y * 100 / kHeight);
      p[1] = static_cast<std::uint8_t>(60 + x * 60 / kWidth);
      p[2] = 40;
      p[3] = 255;
    }
  }
  fill_rect(f, 0, kHeight - 40, kWidth, 40, 40, 40, 40);
  // Six icons are stacked 110 px apart from y=30, with red going 0, 40, ... 200.
  for (int i = 0; i < 6; ++i) fill_rect(f, 30, 30 + i * 110, 64, 64, 200, 180, static_cast<std::uint8_t>(40 * i));
}

// Lines of "words": dark blocks on white, glyph-sized, offset by `scroll` pixels.
void draw_text_page(Frame& f, int x0, int y0, int w, int h, int scroll, std::uint32_t seed) {
  fill_rect(f, x0, y0, w, h, 250, 250, 250);
  // Lines are 20 px apart. The loop runs to h + scroll so the page stays full after the lines are
  // shifted up by scroll.
  for (int line = 0; line * 20 < h + scroll; ++line) {
    // Each line is seeded by its index, so it gets the same words every frame and scrolling moves
    // text instead of replacing it.
    std::mt19937 rng(seed + static_cast<std::uint32_t>(line));
    const int y = y0 + line * 20 - scroll;
    int x = x0 + 10;
    while (x < x0 + w - 20) {
      const int word = 3 + static_cast<int>(rng() % 8);
      for (int c = 0; c < word && x < x0 + w - 20; ++c, x += 9) {
        // Glyphs are drawn only for lines that lie wholly inside the page. Lines partly scrolled
        // out stay blank.
        if (y >= y0 && y + 12 <= y0 + h) fill_rect(f, x, y + 2 + static_cast<int>(rng() % 3), 7, 10 - static_cast<int>(rng() % 3), 30, 30, 30);
      }
      x += 9;
    }
  }
}

struct Scene {
  const char* name;
  // The same buffer is passed for every t. Scenes that skip a full redraw rely on the previous
  // frame's pixels.
  std::function<void(Frame&, int)> draw;  // draws frame t
};

std::vector<Scene> scenes() {
  return {
      {"static desktop with a clock",
       [](Frame& f, int t) {
         // The desktop is drawn only on the first frame. After that only the clock area is
         // repainted, so nearly all of each P frame is unchanged.
         if (t == 0) draw_desktop(f);
         fill_rect(f, kWidth - 140, kHeight - 34, 120, 28, 40, 40, 40);
         // Seconds digits as blocks: a small region changes every frame.
         for (int d = 0; d < 6; ++d) {
           // Each digit's height cycles with period 7, offset by 3 per digit, so the digits change
           // out of step.
           const int on = (t + d * 3) % 7;
           fill_rect(f, kWidth - 136 + d * 20, kHeight - 30 + on, 14, 20 - on, 230, 230, 230);
         }
       }},
      {"scrolling text",
       [](Frame& f, int t) {
         if (t == 0) draw_desktop(f);
         // This expression equals t*8; for t=3 it is 24 % 20 + 1*20 = 24. The page moves 8 px per
         // frame and is repainted in full.
         draw_text_page(f, 200, 80, 1400, 900, (t * 8) % 20 + (t * 8 / 20) * 20, 7);
       }},
      {"dragged window",
       [](Frame& f, int t) {
         // The full redraw erases the previous window position. The window moves 10 px right and 4
         // px down per frame, reaching x=990 and y=456 at t=89.
         draw_desktop(f);
         const int x = 100 + t * 10;
         const int y = 100 + t * 4;
         fill_rect(f, x, y, 640, 30, 120, 80, 30);
         draw_text_page(f, x, y + 30, 640, 400, 0, 3);
       }},
      {"full-screen change",
       [](Frame& f, int t) {
         // The seed changes with t, so every frame differs over the whole screen.
         std::mt19937 rng(static_cast<std::uint32_t>(t));
         const auto base = static_cast<std::uint8_t>(rng());
         for (int y = 0; y < kHeight; ++y) {
           for (int x = 0; x < kWidth; ++x) {
             std::uint8_t* p = &f[(static_cast<std::size_t>(y) * kWidth + x) * 4];
             p[0] = static_cast<std::uint8_t>(base + x / 4);
             p[1] = static_cast<std::uint8_t>(base * 3 + y / 3);
             // The sum wraps as uint8, adding a pattern that shifts by 17 per frame.
             p[2] = static_cast<std::uint8_t>((x ^ y) + t * 17);
             p[3] = 255;
           }
         }
       }},
  };
}

}  // namespace

int main() {
  zarn::log::apply_filter("warn");
  std::printf("1080p, %d frames per scene, IDR at frame 0 (first) and %d (forced)\n", kFrames, kForcedIdrAt);
  std::printf("%-28s %8s %8s %7s %8s %10s %9s %7s %8s %7s\n", "scene", "IDR0 ms", "IDRf ms", "P ms", "P cpu ms",
              "IDR bytes", "P bytes", "conv ms", "conv cpu", "conv/P");
  for (const Scene& scene : scenes()) {
    // A fresh encoder per scene makes frame 0 of every scene an IDR frame.
    auto encoder = zarn::encoder::H264Encoder::create(kWidth, kHeight);
    if (!encoder) {
      std::fprintf(stderr, "%s\n", encoder.error().render().c_str());
      return 1;
    }
    // The buffer starts all zero and keeps its contents between frames.
    Frame frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::vector<std::uint8_t> y, u, v;
    std::vector<double> p_ms, p_cpu, p_bytes, conv_ms, conv_cpu, idr_bytes;
    double first_idr_ms = 0;
    double forced_idr_ms = 0;
    for (int t = 0; t < kFrames; ++t) {
      scene.draw(frame, t);
      const double c0 = zarn::bench::wall_ms();
      const double ccpu0 = zarn::bench::process_cpu_ms();
      (void)zarn::encoder::bgra_to_i420_strided_into(frame, kWidth, kHeight, kWidth * 4, y, u, v);
      conv_cpu.push_back(zarn::bench::process_cpu_ms() - ccpu0);
      conv_ms.push_back(zarn::bench::wall_ms() - c0);
      // The intra request comes before the encode of frame 45, so that frame is the forced IDR.
      if (t == kForcedIdrAt) encoder->force_intra();
      const double w0 = zarn::bench::wall_ms();
      const double cpu0 = zarn::bench::process_cpu_ms();
      auto encoded = encoder->encode_i420({y, u, v, kWidth, kHeight});
      const double cpu = zarn::bench::process_cpu_ms() - cpu0;
      const double wall = zarn::bench::wall_ms() - w0;
      if (!encoded) {
        std::fprintf(stderr, "%s\n", encoded.error().render().c_str());
        return 1;
      }
      const auto bytes = static_cast<double>(encoded->size());
      if (t == 0 || t == kForcedIdrAt) {
        (t == 0 ? first_idr_ms : forced_idr_ms) = wall;
        idr_bytes.push_back(bytes);
      } else {
        p_ms.push_back(wall);
        p_cpu.push_back(cpu);
        p_bytes.push_back(bytes);
      }
    }
    const double p_mean = zarn::bench::mean(p_ms);
    const double p_cpu_mean = zarn::bench::mean(p_cpu);
    // conv/P is mean conversion CPU over mean P-frame encode CPU. For example, 2 ms against 8 ms
    // prints 25.0%.
    std::printf("%-28s %8.1f %8.1f %7.2f %8.2f %10.0f %9.0f %7.2f %8.2f %6.1f%%\n", scene.name, first_idr_ms,
                forced_idr_ms, p_mean, p_cpu_mean, zarn::bench::mean(idr_bytes), zarn::bench::mean(p_bytes),
                zarn::bench::mean(conv_ms), zarn::bench::mean(conv_cpu),
                100.0 * zarn::bench::mean(conv_cpu) / p_cpu_mean);
  }
  std::printf("ms: wall time; cpu: process CPU time (all threads), steadier on a shared machine.\n"
              "conv/P: conversion CPU as a share of a P frame's encode CPU\n");
  return 0;
}
