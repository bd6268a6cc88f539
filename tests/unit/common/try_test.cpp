/*
 * Checks ZARN_TRY and ZARN_CO_TRY. On success each binds a Result's value, either to an existing
 * lvalue or to a new declaration. On failure it returns the error, context included, from the
 * enclosing function, or co_returns it in the coroutine form. Source counts its calls so the tests
 * can show each wrapped expression runs once and later steps are skipped after the first error.
 */
#include "common/try.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/result.hpp"

namespace zarn {
namespace {

namespace asio = boost::asio;

struct Source {
  int calls = 0;
  Result<std::string> next(bool good) {
    ++calls;
    // The context wraps the cause, so the rendered chain reads "Failed to read: connection
    // refused".
    if (!good) return Error("connection refused").context("Failed to read");
    return std::string("payload");
  }
};

struct Record {
  std::string text;
  std::size_t size = 0;
};

// With good false the first ZARN_TRY already returns, so calls stays at 1 and record.size is never
// set.
Result<Record> read_record(Source& source, bool good) {
  Record record;
  ZARN_TRY(record.text, source.next(good));
  ZARN_TRY(auto again, source.next(good));
  record.size = again.size();
  return record;
}

Status read_status(Source& source, bool good) {
  ZARN_TRY(auto text, source.next(good));
  if (text.empty()) return fail("empty");
  return {};
}

asio::awaitable<Result<std::size_t>> read_size(Source& source, bool good) {
  // A coroutine may not use a plain return, so the co_ form is needed here.
  ZARN_CO_TRY(auto text, source.next(good));
  co_return text.size();
}

TEST(Try, BindsValuesAndEvaluatesEachExpressionOnce) {
  Source source;
  auto record = read_record(source, true);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->text, "payload");
  EXPECT_EQ(record->size, 7u);
  EXPECT_EQ(source.calls, 2);
  EXPECT_TRUE(read_status(source, true).ok());
}

TEST(Try, ReturnsTheFirstErrorWithItsWholeChain) {
  Source source;
  auto record = read_record(source, false);
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error().render(), "Failed to read: connection refused");
  EXPECT_EQ(source.calls, 1);
  auto status = read_status(source, false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().render(), "Failed to read: connection refused");
}

TEST(Try, CoroutineTwinCoReturnsTheError) {
  Source source;
  asio::io_context context;
  std::optional<Result<std::size_t>> good;
  std::optional<Result<std::size_t>> bad;
  auto both = [&]() -> asio::awaitable<void> {
    auto reading_good = read_size(source, true);
    good = co_await std::move(reading_good);
    auto reading_bad = read_size(source, false);
    bad = co_await std::move(reading_bad);
  };
  asio::co_spawn(context, both(), asio::detached);
  context.run();
  ASSERT_TRUE(good && good->ok());
  EXPECT_EQ(**good, 7u);
  ASSERT_TRUE(bad && !bad->ok());
  EXPECT_EQ(bad->error().render(), "Failed to read: connection refused");
}

}  // namespace
}  // namespace zarn
