#pragma once

#include <cstddef>
#include <string>

namespace zarn::test {

// `bytes` random bytes from /dev/urandom as lowercase hex (tokens, cookies).
std::string random_hex(std::size_t bytes);

// A fresh private directory under the system's temp directory, named `<prefix>-XXXXXX`.
// The caller removes it. Throws std::runtime_error when it cannot be made.
std::string make_temp_dir(const std::string& prefix);

}  // namespace zarn::test
