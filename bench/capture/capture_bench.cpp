// Native X11 capture cost at one display: MIT-SHM and plain GetImage against a memcpy of the
// same frame (the floor for any path that hands out its own buffer).
// Usage: bench_capture <display with MIT-SHM> <display without MIT-SHM> [frames]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/x11_capture_backend.hpp"
#include "common/log.hpp"

namespace {

using zarn::capture::X11CaptureBackend;

struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double cpu_ms_now() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

template <class Step>
Cost measure(int frames, Step step) {
  for (int i = 0; i < 5; ++i) step();  // warm up allocations and the server
  const double cpu_start = cpu_ms_now();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) step();
  const auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return Cost{wall / frames, (cpu_ms_now() - cpu_start) / frames};
}

Cost capture_cost(const char* display, int frames, bool expect_shm, std::size_t& frame_bytes) {
  ::setenv("DISPLAY", display, 1);
  auto capture = X11CaptureBackend::open(0);
  if (!capture) {
    std::fprintf(stderr, "cannot open %s: %s\n", display, capture.error().render().c_str());
    std::exit(1);
  }
  if (!(*capture)->native() || (*capture)->native_uses_shared_memory() != expect_shm) {
    std::fprintf(stderr, "%s: unexpected capture path\n", display);
    std::exit(1);
  }
  auto& backend = **capture;
  return measure(frames, [&] {
    auto frame = backend.capture_frame();
    if (!frame) {
      std::fprintf(stderr, "capture failed: %s\n", frame.error().render().c_str());
      std::exit(1);
    }
    frame_bytes = frame->data.size();
    backend.recycle_frame_buffer(std::move(frame->data));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <display with MIT-SHM> <display without MIT-SHM> [frames]\n", argv[0]);
    return 2;
  }
  const int frames = argc > 3 ? std::atoi(argv[3]) : 200;
  zarn::log::get(zarn::log::kCapture)->set_level(spdlog::level::warn);

  std::size_t bytes = 0;
  const Cost shm = capture_cost(argv[1], frames, true, bytes);
  const Cost plain = capture_cost(argv[2], frames, false, bytes);

  std::vector<std::uint8_t> source(bytes, 0x5a), target(bytes);
  const Cost copy = measure(frames, [&] {
    std::memcpy(target.data(), source.data(), bytes);
    source[bytes / 2] ^= target[bytes / 3];  // keep the copy observable
  });

  std::printf("native capture of one 1920x1080 display, %d frames each (%zu bytes per frame)\n", frames, bytes);
  std::printf("%-10s %12s %12s %16s %14s\n", "path", "ms/frame", "vs memcpy", "agent cpu ms", "cpu vs memcpy");
  auto row = [&](const char* name, const Cost& c) {
    std::printf("%-10s %12.3f %11.2fx %16.3f %13.2fx\n", name, c.wall_ms, c.wall_ms / copy.wall_ms, c.cpu_ms,
                c.cpu_ms / copy.cpu_ms);
  };
  row("memcpy", copy);
  row("shm", shm);
  row("getimage", plain);
  // Wall time includes the X server's own copy into the segment; agent CPU is what we spend.
  std::printf("getimage / shm: %.1fx; target shm within 2.0x of memcpy: wall %s, agent cpu %s\n",
              plain.wall_ms / shm.wall_ms, shm.wall_ms <= 2.0 * copy.wall_ms ? "met" : "missed",
              shm.cpu_ms <= 2.0 * copy.cpu_ms ? "met" : "missed");
  return 0;
}
