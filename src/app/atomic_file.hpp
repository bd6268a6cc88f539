#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zarn::app {

// Replaces `path` with `content` so that a reader sees either the old file or the whole new
// one: a temporary file beside it, written, flushed to disk and renamed over it. The directory
// must exist already. A failure leaves the old file as it was and no temporary file behind.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The whole file, refused when it is larger than `max_bytes`.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zarn::app
