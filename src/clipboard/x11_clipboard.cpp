/*
 * Gives callers a blocking clipboard API on top of the SelectionWorker thread. Each call builds a
 * request with a promise, submits it, and waits for the future up to the request time-out. Text
 * reads come back as UTF-8; image reads are checked by their PNG header, then decoded. Each
 * decoded or offered image is cached with the change count at that moment, and get_image reuses it
 * only when XFixes reports changes and a sync round trip shows the same count.
 */
#include "clipboard/x11_clipboard.hpp"

#include <future>

#include "clipboard/image_limits.hpp"
#include "clipboard/selection_owner.hpp"
#include "clipboard/selection_worker.hpp"
#include "common/log.hpp"
#include "common/try.hpp"

namespace zarn::clipboard {
namespace {

// Text larger than this is refused rather than held in memory.
constexpr std::size_t kMaxTextBytes = 64 * 1024 * 1024;

// After a time-out the worker still runs the request, but its answer reaches no caller. get()
// throws future_error when the worker destroyed the promise without answering.
template <class T>
Result<T> await(std::future<Result<T>> future, std::chrono::milliseconds timeout) {
  if (future.wait_for(timeout) != std::future_status::ready) return fail("Timed out waiting for the clipboard");
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The clipboard thread dropped the request (it only does so when failing itself).
    return fail("The clipboard request was abandoned");
  }
}

// Invalid sequences become U+FFFD, as other clients would show them.
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t lead = bytes[i];
    // Lead byte classes: ASCII is one byte, C2–DF two, E0–EF three, F0–F4 four. Continuation
    // bytes, C0, C1 and F5–FF get length 0 and are therefore invalid.
    std::size_t length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                       : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
    // E0 needs a second byte of A0 or above to exclude overlong forms, and ED needs one below A0
    // to exclude the UTF-16 surrogate range.
    if (valid && length == 3) {
      std::uint8_t second = bytes[i + 1];
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    // F0 needs a second byte of 90 or above to exclude overlong forms, and F4 one below 90 to stay
    // at or under U+10FFFF.
    if (valid && length == 4) {
      std::uint8_t second = bytes[i + 1];
      valid = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    // Only one byte is replaced before resuming, so E2 28 A1 becomes a replacement, "(", and a
    // replacement, and a sequence cut off at the end gives one replacement per byte.
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    i += length;
  }
  return out;
}

}  // namespace

X11Clipboard::X11Clipboard(Options options)
    : options_(options), worker_(std::make_unique<x11::SelectionWorker>(x11::WorkerTimeouts{options.step_timeout})) {}

X11Clipboard::~X11Clipboard() = default;

// The connect request makes open() fail when no display is reachable; on failure the unique_ptr
// destroys the clipboard and its worker thread.
Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(Options options) {
  std::unique_ptr<X11Clipboard> clipboard(new X11Clipboard(options));
  std::promise<Status> reply;
  auto connected = reply.get_future();
  clipboard->worker_->submit(x11::SelectionWorker::ConnectRequest{std::move(reply)});
  if (auto status = await(std::move(connected), options.request_timeout); !status) return std::move(status).error();
  return clipboard;
}

Status X11Clipboard::take_ownership_result(std::future<Result<std::uint64_t>> future,
                                           std::shared_ptr<const RgbaImage> offered_image) {
  // `owned` is the change count right after our take-over. offered_image is null for text and
  // set_png, which clears the cache.
  ZARN_TRY(auto owned, await(std::move(future), options_.request_timeout));
  // What we now offer is what a read would decode (PNG is lossless), so reads go without
  // decoding our own file. Stamped with the count at our take-over: a later owner change
  // makes it stale at once.
  MutexLock lock(cache_mutex_);
  cached_image_ = std::move(offered_image);
  cached_at_change_ = owned;
  return {};
}

Result<std::string> X11Clipboard::get_text() {
  std::promise<Result<x11::SelectionData>> reply;
  auto future = reply.get_future();
  worker_->submit(x11::SelectionWorker::ReadRequest{x11::ReadKind::kText, kMaxTextBytes, std::move(reply)});
  ZARN_TRY(auto data, await(std::move(future), options_.request_timeout));
  if (data.oversized) return fail("Clipboard text exceeds " + std::to_string(kMaxTextBytes) + " bytes");
  // STRING data is Latin-1 under X conventions, so it is converted; every other target is read as
  // UTF-8 with invalid bytes replaced.
  if (data.type == XCB_ATOM_STRING) return x11::latin1_to_utf8(data.bytes);
  return utf8_lossy(data.bytes);
}

Status X11Clipboard::set_text(std::string_view text) {
  std::promise<Result<std::uint64_t>> reply;
  auto future = reply.get_future();
  x11::OfferedContent content;
  content.utf8 = std::make_shared<const std::string>(text);
  worker_->submit(x11::SelectionWorker::OwnRequest{std::move(content), std::move(reply)});
  return take_ownership_result(std::move(future), nullptr);
}

Result<std::shared_ptr<const RgbaImage>> X11Clipboard::get_image() {
  // One round trip tells whether the owner changed since the cached picture was read.
  std::promise<Result<std::uint64_t>> sync;
  auto synced = sync.get_future();
  worker_->submit(x11::SelectionWorker::SyncRequest{std::move(sync)});
  // A failed sync, like most failures below, is logged and reported as "no image" rather than as
  // an error.
  auto change = await(std::move(synced), options_.request_timeout);
  if (!change) {
    log::get(log::kClipboard)->debug("No clipboard image: {}", change.error().render());
    return std::shared_ptr<const RgbaImage>();
  }
  // Without XFixes the count changes only on reconnects and our own take-overs, so a foreign owner
  // change would go unseen and the cache is not consulted.
  if (worker_->reports_changes()) {
    MutexLock lock(cache_mutex_);
    if (cached_image_ && cached_at_change_ == *change) return cached_image_;
  }
  std::promise<Result<x11::SelectionData>> reply;
  auto future = reply.get_future();
  worker_->submit(x11::SelectionWorker::ReadRequest{x11::ReadKind::kImage, kMaxPngBytes, std::move(reply)});
  auto data = await(std::move(future), options_.request_timeout);
  if (!data) {
    log::get(log::kClipboard)->debug("No clipboard image: {}", data.error().render());
    return std::shared_ptr<const RgbaImage>();
  }
  // An image over the limit is an error for the caller, unlike an unreadable one, which only means
  // there is no image.
  if (data->oversized) return fail(kImageTooLargeText);
  // The header alone decides whether the picture is acceptable, before any pixel memory.
  auto header = read_png_header(data->bytes);
  if (!header) {
    log::get(log::kClipboard)->debug("Clipboard image is not a readable PNG: {}", header.error().render());
    return std::shared_ptr<const RgbaImage>();
  }
  if (auto size = dimensions(header->width, header->height); !size) return std::move(size).error();
  auto image = decode_png(data->bytes);
  if (!image) {
    log::get(log::kClipboard)->debug("Clipboard image could not be decoded: {}", image.error().render());
    return std::shared_ptr<const RgbaImage>();
  }
  auto shared = std::make_shared<const RgbaImage>(std::move(*image));
  MutexLock lock(cache_mutex_);
  cached_image_ = shared;
  // Stamped with the count from before the read, so an owner change during the read makes the
  // cache stale at once.
  cached_at_change_ = *change;
  return shared;
}

Status X11Clipboard::set_image(const RgbaImage& image) {
  ZARN_TRY(auto png, encode_png(image));
  // The pixels given are cached as-is, because reading back the lossless PNG would decode to the
  // same image.
  return offer_png(std::move(png), std::make_shared<const RgbaImage>(image));
}

// No image is passed, so the cache is cleared and the next get_image decodes the PNG.
Status X11Clipboard::set_png(std::vector<std::uint8_t> png) { return offer_png(std::move(png), nullptr); }

Status X11Clipboard::offer_png(std::vector<std::uint8_t> png, std::shared_ptr<const RgbaImage> image) {
  std::promise<Result<std::uint64_t>> reply;
  auto future = reply.get_future();
  x11::OfferedContent content;
  content.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
  worker_->submit(x11::SelectionWorker::OwnRequest{std::move(content), std::move(reply)});
  return take_ownership_result(std::move(future), std::move(image));
}

std::uint64_t X11Clipboard::change_count() const { return worker_->change_count(); }

std::uint64_t X11Clipboard::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) {
  return worker_->wait_for_change(seen, timeout);
}

}  // namespace zarn::clipboard
