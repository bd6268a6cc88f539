#pragma once

#include <optional>
#include <string>

namespace zarn {

// The login name of the process's effective user, from the password database; nullopt when the
// uid has no entry (a container without /etc/passwd, say). Thread-safe.
std::optional<std::string> current_user_name();

}  // namespace zarn
