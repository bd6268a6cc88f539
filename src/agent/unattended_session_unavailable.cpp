#include "agent/unattended_session.hpp"

namespace zarn::agent {

boost::asio::awaitable<Status> unavailable_unattended_session(UnattendedSessionInputs) {
  co_return fail("Unattended sessions are not available in this build");
}

}  // namespace zarn::agent
