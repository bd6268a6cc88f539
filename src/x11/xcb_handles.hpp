#pragma once

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

namespace zarn::x11 {

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
// An owned libxcb connection; closed on destruction.
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
// An owned reply, error or event from libxcb (allocated with malloc).
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;
using ErrorReply = Reply<xcb_generic_error_t>;
using Event = Reply<xcb_generic_event_t>;

}  // namespace zarn::x11
