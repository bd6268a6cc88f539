/*
 * Resolves the effective uid to a login name through the reentrant getpwuid_r, using a buffer
 * local to each call.
 */
#include "common/current_user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace zarn {

std::optional<std::string> current_user_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A zero return with a null `found` means the uid has no entry.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return std::string(found->pw_name);
  }
  return std::nullopt;
}

}  // namespace zarn
