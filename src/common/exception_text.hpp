#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zarn {

// What an escaped exception says: its what(), or `unknown` for one that is not a std::exception.
// `failure` must not be null.
std::string describe(const std::exception_ptr& failure, std::string_view unknown = "unknown exception");

}  // namespace zarn
