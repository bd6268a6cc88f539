/*
 * Builds the runtime: a set of worker threads that all run one io_context, plus a separate thread
 * pool for blocking calls. Each worker calls run() again after an exception escapes, so one bad
 * task does not end that thread. Shutdown releases the work guard, stops the context, joins the
 * workers and then the pool.
 */
#include "common/async_runtime.hpp"

#include <algorithm>
#include <system_error>

#include "common/exception_text.hpp"
#include "common/log.hpp"

namespace zarn {

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::create(std::size_t threads, std::size_t blocking_threads) {
  // hardware_concurrency may return 0; the max() on the next line still leaves at least two
  // workers.
  if (threads == 0) threads = std::thread::hardware_concurrency();
  threads = std::max<std::size_t>(threads, 2);
  std::unique_ptr<AsyncRuntime> runtime;
  try {
    // A blocking_threads value of 0 is raised to 1, so the pool always has a thread.
    runtime.reset(new AsyncRuntime(std::max<std::size_t>(blocking_threads, 1)));
    runtime->threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      runtime->threads_.emplace_back([context = &runtime->context_] {
        // Tasks catch their own failures; one that escapes must not take the process down.
        for (;;) {
          // run() returns only after stop() or once no work is left. After an exception it can be
          // entered again, and the loop does so.
          try {
            context->run();
            return;
          } catch (const std::exception& e) {
            log::get(log::kAgent)->error("Unhandled exception in asynchronous task: {}", e.what());
          } catch (...) {
            log::get(log::kAgent)->error("Unhandled exception in asynchronous task");
          }
        }
      });
    }
  } catch (const std::system_error& e) {
    // The destructor of `runtime` stops and joins whatever did start.
    return fail(Error(e.code().message() + " (os error " + std::to_string(e.code().value()) + ")"));
  } catch (const std::exception& e) {
    return fail(Error(e.what()));
  }
  return runtime;
}

AsyncRuntime::~AsyncRuntime() { stop_and_join(); }

void AsyncRuntime::stop_and_join() noexcept {
  // Releasing the guard first lets run() return once no work is left; stop() then makes threads
  // that are still busy return as well.
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  // The blocking pool is stopped only after every worker has been joined.
  blocking_pool_.stop();
  blocking_pool_.join();
}

Error detail::error_from_exception(const std::exception_ptr& failure) { return Error(describe(failure)); }

}  // namespace zarn
