/*
 * Exercises EventWriter from its callers' side. Lines and events are posted from one or more
 * threads, flush() waits until what was queued has reached the runtime log, and close() ends
 * posting. Snapshot reports go through a WorkerStateReporter callback, which ReportProbe records
 * and can hold so a test decides when the writer thread is busy. The tests pin down per-thread
 * ordering, the report throttle (the first change at once, later ones after the interval or on
 * close) and the results for a full or closed queue.
 */
#include "agent/events/event_writer.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "support/temp_env.hpp"

namespace zarn::agent {
namespace {

using namespace std::chrono_literals;
using test::TempEnv;

std::vector<std::string> runtime_log_lines() {
  std::ifstream in(runtime_log_path(), std::ios::binary);
  std::vector<std::string> lines;
  // Strips the bracketed number at the start of each runtime log line so tests compare only the
  // text, for example "[123] one" becomes "one".
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, std::regex(R"(^\[\d+\] )"), ""));
  return lines;
}

// Records every report; lets a test wait for one, or hold the writer inside one.
struct ReportProbe {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<service::ServiceRuntimeSnapshot> reports;
  // While true, each report blocks inside the callback until release() clears it, keeping the
  // writer thread parked there.
  bool hold = false;
  // True only while a report is inside the callback, so a test can wait until the writer is
  // parked.
  bool holding = false;

  WorkerStateReporter reporter() {
    return [this](const service::ServiceRuntimeSnapshot& snapshot) {
      std::unique_lock lock(mutex);
      reports.push_back(snapshot);
      holding = true;
      changed.notify_all();
      // Waits with the mutex released; when hold was never set, the report passes straight
      // through.
      changed.wait(lock, [&] { return !hold; });
      holding = false;
    };
  }
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    // Returns false if done is still false after 10 seconds, which callers turn into a failed
    // assertion instead of a hang.
    return changed.wait_for(lock, 10s, done);
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

TEST(EventWriter, LinesFromManyThreadsKeepEachThreadsOrderAndFlushSeesThemAll) {
  TempEnv env;
  EventWriter writer(EventWriterDestinations{});
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  {
    // The jthreads join at the end of this block, so every post has returned before flush() below.
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&writer, t] {
        for (int n = 0; n < kLines; ++n) {
          ASSERT_EQ(writer.post_line(std::to_string(t) + " " + std::to_string(n)), EventWriter::Posted::kQueued);
        }
      });
    }
  }
  writer.flush();
  auto lines = runtime_log_lines();
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
  // next[t] counts thread t's lines seen so far; each thread's n must arrive as 0, 1, 2 and so on,
  // however the threads interleave.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = std::stoi(line.substr(0, line.find(' ')));
    EXPECT_EQ(std::stoi(line.substr(line.find(' ') + 1)), next[t]++) << line;
  }
}

TEST(EventWriter, ReportsTheFirstChangeAtOnceThenNothingUntilTheIntervalOrClose) {
  TempEnv env;
  ReportProbe probe;
  EventWriterDestinations destinations{nullptr, service::make_shared_snapshot(), probe.reporter()};
  // With a one-hour interval, only the first change and the close can produce a report in this
  // test.
  EventWriter writer(destinations, EventWriter::kDefaultCapacity, std::chrono::hours(1));
  writer.post(events::Status{"first"});
  writer.flush();
  ASSERT_TRUE(probe.wait_for([&] { return probe.reports.size() == 1; }));
  for (int i = 0; i < 50; ++i) writer.post(events::Log{"line " + std::to_string(i)});
  writer.post(events::Status{"last"});
  writer.flush();
  writer.close();
  std::lock_guard lock(probe.mutex);
  // Two reports: the immediate first one and the final one on close; log_seq 52 counts one Status,
  // 50 Log and one Status, each adding one log line.
  ASSERT_EQ(probe.reports.size(), 2U);
  EXPECT_EQ(probe.reports[0].last_status_message, "first");
  EXPECT_EQ(probe.reports[1], destinations.worker_state->copy());
  EXPECT_EQ(probe.reports[1].last_status_message, "last");
  EXPECT_EQ(probe.reports[1].log_seq, 52U);
}

TEST(EventWriter, TheLastStateIsReportedOnceTheIntervalHasPassed) {
  TempEnv env;
  ReportProbe probe;
  EventWriter writer(EventWriterDestinations{nullptr, service::make_shared_snapshot(), probe.reporter()},
                     EventWriter::kDefaultCapacity, 1ms);
  for (int i = 0; i < 20; ++i) writer.post(events::Status{"status " + std::to_string(i)});
  EXPECT_TRUE(probe.wait_for([&] {
    return !probe.reports.empty() && probe.reports.back().last_status_message == "status 19";
  }));
}

TEST(EventWriter, AFullQueueDropsInsteadOfBlockingAndAClosedOneRefuses) {
  TempEnv env;
  ReportProbe probe;
  probe.hold = true;
  // Capacity 1 with the reporter held: once "one" is taken off the queue and the writer is parked
  // in its report, there is room for exactly one more.
  EventWriter writer(EventWriterDestinations{nullptr, service::make_shared_snapshot(), probe.reporter()}, 1);
  ASSERT_EQ(writer.post(events::Log{"one"}), EventWriter::Posted::kQueued);
  ASSERT_TRUE(probe.wait_for([&] { return probe.holding; }));  // the writer now sits in the report
  EXPECT_EQ(writer.post(events::Log{"two"}), EventWriter::Posted::kQueued);
  // "two" already fills the queue, so "three" is dropped and never reaches the log, as the
  // expected lines confirm.
  EXPECT_EQ(writer.post(events::Log{"three"}), EventWriter::Posted::kDropped);
  probe.release();
  // After release, close() drains "two" before the log is read.
  writer.close();
  EXPECT_EQ(runtime_log_lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(writer.post(events::Log{"four"}), EventWriter::Posted::kClosed);
  EXPECT_EQ(writer.post_line("five"), EventWriter::Posted::kClosed);
  writer.flush();  // returns at once once closed
}

}  // namespace
}  // namespace zarn::agent
