#pragma once

#include <cassert>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace zarn {

// Whether the caller runs on `executor`: a strand (of the runtime's io_context or of any
// executor) or an io_context's own executor. Other kinds cannot tell and count as yes.
inline bool running_on(const boost::asio::any_io_executor& executor) {
  using IoExecutor = boost::asio::io_context::executor_type;
  if (const auto* strand = executor.target<boost::asio::strand<IoExecutor>>()) return strand->running_in_this_thread();
  if (const auto* strand = executor.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
    return strand->running_in_this_thread();
  }
  if (const auto* context = executor.target<IoExecutor>()) return context->running_in_this_thread();
  return true;
}

}  // namespace zarn

// For objects bound to a strand: asserts, in debug builds, that the caller runs on `executor`.
#ifndef NDEBUG
#define ZARN_DCHECK_ON(executor) assert(::zarn::running_on(executor) && "called outside the object's strand")
#else
#define ZARN_DCHECK_ON(executor) ((void)(executor))
#endif
