#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "clipboard/png_codec.hpp"
#include "common/result.hpp"

namespace zarn::clipboard {

// An open host clipboard: the operations the clipboard sync needs. Calls may block for a
// bounded time; one caller at a time (the sync's owner serialises them).
class ClipboardHandle {
 public:
  virtual ~ClipboardHandle() = default;

  // The clipboard's text; an error when it holds none or cannot be read.
  virtual Result<std::string> get_text() = 0;
  virtual Status set_text(std::string_view text) = 0;
  // The clipboard's image. Null when it holds no image we can read (the caller then tries text);
  // an error when it holds an image that cannot be accepted (too large).
  virtual Result<std::shared_ptr<const RgbaImage>> get_image() = 0;
  virtual Status set_image(const RgbaImage& image) = 0;
};

}  // namespace zarn::clipboard
