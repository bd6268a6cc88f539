// The debug-build checks of thread and strand affinity: a checker binds to its first caller
// and tells any other thread apart; a strand check tells its strand from the rest.
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/executor_check.hpp"
#include "common/thread_checker.hpp"

namespace zarn {
namespace {

namespace asio = boost::asio;

#ifndef NDEBUG
bool on_other_thread(const ThreadChecker& checker) {
  return std::async(std::launch::async, [&] { return checker.called_on_bound_thread(); }).get();
}

TEST(ThreadChecker, BindsToItsFirstCallerAndRefusesOthersUntilDetached) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.called_on_bound_thread());
  EXPECT_TRUE(checker.called_on_bound_thread());
  EXPECT_FALSE(on_other_thread(checker));
  checker.detach();
  // The next caller, whichever thread it is, owns it now.
  EXPECT_TRUE(on_other_thread(checker));
  EXPECT_FALSE(checker.called_on_bound_thread());
}

TEST(ThreadCheckerDeathTest, AssertsWhenUsedFromASecondThread) {
  EXPECT_DEATH(
      {
        ThreadChecker checker;
        ZARN_DCHECK_CALLED_ON_THREAD(checker);
        std::thread([&] { ZARN_DCHECK_CALLED_ON_THREAD(checker); }).join();
      },
      "called from a thread other than the object's own");
}
#endif

TEST(RunningOn, TellsTheStrandFromTheRestOfTheContext) {
  asio::io_context context;
  asio::any_io_executor strand = asio::make_strand(context);
  asio::any_io_executor other_strand = asio::make_strand(context);
  auto on_strand = asio::post(strand, asio::use_future([&] { return running_on(strand); }));
  auto on_other = asio::post(other_strand, asio::use_future([&] { return running_on(strand); }));
  auto on_context = asio::post(context, asio::use_future([&] { return running_on(context.get_executor()); }));
  context.run();
  EXPECT_TRUE(on_strand.get());
  EXPECT_FALSE(on_other.get());
  EXPECT_TRUE(on_context.get());
  EXPECT_FALSE(running_on(strand));
  EXPECT_FALSE(running_on(context.get_executor()));
}

}  // namespace
}  // namespace zarn
