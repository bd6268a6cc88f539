#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace zarn::service {

// Length of the program image in an executable file's bytes: everything before an appended
// enrollment payload ("...payload, u64 LE length, ZARNHOSTEMBED1"), or the whole file.
std::uint64_t program_image_length(std::string_view file_bytes);

// Copies the program image of `source` (never an appended enrollment payload) to `destination`
// through a temporary file in the same directory and a rename; mode 0755. Copying a file onto
// itself without a payload to cut does nothing.
Status install_linux_runtime_copy(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace zarn::service
