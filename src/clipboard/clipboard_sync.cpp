/*
 * Reports clipboard changes by remembering the kind and fingerprint of the last content seen. Its
 * own writes are recorded the same way, so they are not echoed back. The handle opens lazily, and
 * request_copy makes the first read after a delay count as changed.
 */
#include "clipboard/clipboard_sync.hpp"

#include "clipboard/fingerprint.hpp"
#include "clipboard/x11_clipboard.hpp"
#include "common/try.hpp"

namespace zarn::clipboard {

ClipboardSync::ClipboardSync()
    : ClipboardSync(
          []() -> Result<std::unique_ptr<ClipboardHandle>> {
            ZARN_TRY(auto opened, X11Clipboard::open());
            return std::unique_ptr<ClipboardHandle>(std::move(opened));
          },
          system_clock()) {}

ClipboardSync::ClipboardSync(Opener open, const Clock& clock) : open_(std::move(open)), clock_(&clock) {}

Result<ClipboardHandle*> ClipboardSync::handle() {
  if (!handle_) {
    // On failure handle_ stays empty, so the next call tries to open it again.
    ZARN_TRY(handle_, open_());
  }
  return handle_.get();
}

bool ClipboardSync::record(Kind kind, std::uint64_t fingerprint) {
  // The very first read only sets the baseline and is not reported unless a copy was requested.
  // For example, text 42 followed by text 42 gives false, then image 42 gives true.
  bool changed = copy_requested_ || (last_seen_ && (last_seen_->kind != kind || last_seen_->fingerprint != fingerprint));
  last_seen_ = Seen{kind, fingerprint};
  copy_requested_ = false;
  return changed;
}

Result<std::optional<Content>> ClipboardSync::changed_content(bool include_images) {
  // While a requested copy waits for its delay, the clipboard is not read at all.
  if (copy_requested_ && copy_deadline_ && clock_->steady_now() < *copy_deadline_) return std::optional<Content>{};
  ZARN_TRY(auto clipboard, handle());

  if (include_images) {
    ZARN_TRY(auto image, clipboard->get_image());
    if (image) {
      const RgbaImage& picture = *image;
      if (auto size = dimensions(picture.width, picture.height); !size) return std::move(size).error();
      // Recorded before encoding, so an unchanged image is never encoded again.
      if (!record(Kind::kImage, fingerprint_image(picture))) return std::optional<Content>{};
      ZARN_TRY(auto png, encode_png(picture));
      return std::optional<Content>{ImageContent{std::move(png)}};
    }
  }

  ZARN_TRY(auto text, clipboard->get_text());
  if (!record(Kind::kText, fingerprint_text(text))) return std::optional<Content>{};
  return std::optional<Content>{TextContent{std::move(text)}};
}

Status ClipboardSync::set_text(std::string_view text) {
  ZARN_TRY(auto clipboard, handle());
  if (auto written = clipboard->set_text(text); !written) return written;
  // Remembered so the next poll sees this write as unchanged.
  last_seen_ = Seen{Kind::kText, fingerprint_text(text)};
  copy_requested_ = false;
  return {};
}

Status ClipboardSync::set_image(std::span<const std::uint8_t> png) {
  ZARN_TRY(auto image, decode_png(png));
  std::uint64_t written_fingerprint = fingerprint_image(image);
  ZARN_TRY(auto clipboard, handle());
  if (auto written = clipboard->set_image(image); !written) return written;
  // Record what later reads will see, in case the clipboard converted the picture.
  auto read_back = clipboard->get_image();
  // A failed or empty read-back falls back to the fingerprint of what was written.
  std::uint64_t seen = read_back && *read_back ? fingerprint_image(**read_back) : written_fingerprint;
  last_seen_ = Seen{Kind::kImage, seen};
  copy_requested_ = false;
  return {};
}

void ClipboardSync::request_copy() {
  copy_requested_ = true;
  // Until the deadline, changed_content returns nothing. The first read after it is reported
  // whatever it holds, because copy_requested_ makes record report a change.
  copy_deadline_ = clock_->steady_now() + kCopyDelay;
}

}  // namespace zarn::clipboard
