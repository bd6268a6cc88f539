#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "clipboard/clipboard_handle.hpp"
#include "common/mutex.hpp"
#include "common/result.hpp"

namespace zarn::clipboard {

namespace x11 {
class SelectionWorker;
}

// The X11 CLIPBOARD selection, served and read by a dedicated thread with its own connection.
// Text goes out as UTF8_STRING, STRING (Latin-1), TEXT and text/plain;charset=utf-8, images as
// image/png; large data uses INCR both ways. The thread survives the X server going away:
// calls in flight fail and the next call reconnects to whatever DISPLAY/XAUTHORITY name then.
// Methods may be called from any thread; each blocks at most `request_timeout`.
class X11Clipboard final : public ClipboardHandle {
 public:
  struct Options {
    std::chrono::milliseconds request_timeout{10'000};  // whole call, as seen by the caller
    std::chrono::milliseconds step_timeout{2'000};      // one answer from the other client
  };

  // Starts the thread and connects; fails when the display cannot be opened.
  static Result<std::unique_ptr<X11Clipboard>> open(Options options);
  static Result<std::unique_ptr<X11Clipboard>> open() { return open(Options{}); }
  ~X11Clipboard() override;

  Result<std::string> get_text() override;
  Status set_text(std::string_view text) override;
  Result<std::shared_ptr<const RgbaImage>> get_image() override;
  Status set_image(const RgbaImage& image) override;
  // Offers a PNG file as it is.
  Status set_png(std::vector<std::uint8_t> png);

  // Increases whenever the CLIPBOARD owner changes (XFixes), we take it, or we reconnect.
  std::uint64_t change_count() const;
  // Waits (without polling) until change_count() exceeds `seen`, at most `timeout`; returns it.
  std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout);

 private:
  explicit X11Clipboard(Options options);
  Status offer_png(std::vector<std::uint8_t> png, std::shared_ptr<const RgbaImage> image);
  Status take_ownership_result(std::future<Result<std::uint64_t>> future, std::shared_ptr<const RgbaImage> offered_image);

  Options options_;
  std::unique_ptr<x11::SelectionWorker> worker_;
  // The last image read, valid while no owner change was seen (saves re-reading a large
  // picture on every poll). Only trusted when the server reports owner changes.
  Mutex cache_mutex_;
  std::uint64_t cached_at_change_ ZARN_GUARDED_BY(cache_mutex_) = 0;
  std::shared_ptr<const RgbaImage> cached_image_ ZARN_GUARDED_BY(cache_mutex_);
};

}  // namespace zarn::clipboard
