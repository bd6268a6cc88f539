/*
 * Rethrows the stored exception and catches it again, reading what() from a std::exception and
 * using `unknown` for anything else.
 */
#include "common/exception_text.hpp"

namespace zarn {

std::string describe(const std::exception_ptr& failure, std::string_view unknown) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(unknown);
  }
}

}  // namespace zarn
