#pragma once

#include <exception>
#include <string>

namespace zarn {

// What an escaped exception says: its what(), or "unknown exception" for one that is not a
// std::exception. `failure` must not be null.
std::string describe(const std::exception_ptr& failure);

}  // namespace zarn
