#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clipboard/clipboard_handle.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"

namespace zarn::clipboard {

// What a poll reports: the clipboard's text, or its image as a PNG file.
struct TextContent {
  std::string text;
};
struct ImageContent {
  std::vector<std::uint8_t> png;
};
using Content = std::variant<TextContent, ImageContent>;

// How long a copy request waits for the host application to fill the clipboard.
inline constexpr std::chrono::milliseconds kCopyDelay{150};

// The host side of clipboard sharing for one technician session: reports clipboard changes
// (by fingerprint), writes the technician's text and images, and never reports back what it
// wrote itself. Not synchronised: the session calls it under one lock, from blocking threads.
// Error texts are meant for the technician ("... exceeds ..." ones are shown as they are).
class ClipboardSync {
 public:
  using Opener = std::function<Result<std::unique_ptr<ClipboardHandle>>()>;

  // The host's X11 clipboard and the real clock.
  ClipboardSync();
  // `open` is called on first use and again after a failed open; `clock` outlives this.
  ClipboardSync(Opener open, const Clock& clock);

  // The content to report, if it changed since last seen or a copy was requested; nothing on
  // the first read of a session. Images are considered only when `include_images`.
  Result<std::optional<Content>> changed_content(bool include_images);
  Status set_text(std::string_view text);
  // Decodes the PNG (with the size limits) and places the picture on the clipboard.
  Status set_image(std::span<const std::uint8_t> png);
  // The technician asked for the clipboard: the next poll after kCopyDelay reports it even if
  // unchanged.
  void request_copy();
  // Read just before changed_content, under the same lock: whether a report answers a request.
  bool copy_requested() const { return copy_requested_; }

 private:
  enum class Kind { kText, kImage };
  struct Seen {
    Kind kind;
    std::uint64_t fingerprint;
  };

  Result<ClipboardHandle*> handle();
  // Records (kind, fingerprint) and says whether it counts as a change.
  bool record(Kind kind, std::uint64_t fingerprint);

  Opener open_;
  const Clock* clock_;
  std::unique_ptr<ClipboardHandle> handle_;
  std::optional<std::chrono::steady_clock::time_point> copy_deadline_;
  std::optional<Seen> last_seen_;
  bool copy_requested_ = false;
};

}  // namespace zarn::clipboard
