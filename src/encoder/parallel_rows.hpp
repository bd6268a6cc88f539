#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include "common/mutex.hpp"

namespace zarn::encoder {

// A small data-parallel loop: splits [0, count) into chunks and runs them on the calling
// thread plus a few workers. Idle workers sleep on a condition variable (a spinning pool made
// conversion several times slower while another thread kept the second core busy).
//
// One job at a time: when another caller's job is running, run() does all the work on the
// calling thread instead of waiting, so two capture threads never stall each other.
// Thread-safe; the pool owns its workers and joins them when destroyed.
class ParallelRows {
 public:
  // `workers` extra threads besides the caller; 0 runs everything on the caller.
  explicit ParallelRows(unsigned workers);
  ~ParallelRows();
  ParallelRows(const ParallelRows&) = delete;
  ParallelRows& operator=(const ParallelRows&) = delete;

  // The process-wide pool: one worker per core beyond the first (at most 7), started on first use.
  static ParallelRows& shared();

  // Calls body(begin, end) for disjoint chunks of at most `grain` items covering [0, count) and
  // returns when all are done. `body` must not throw.
  template <class Body>
  void run(std::size_t count, std::size_t grain, const Body& body) {
    run_chunks(count, grain, [](const void* context, std::size_t begin, std::size_t end) {
      (*static_cast<const Body*>(context))(begin, end);
    }, &body);
  }

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  using ChunkFn = void (*)(const void* context, std::size_t begin, std::size_t end);

  void run_chunks(std::size_t count, std::size_t grain, ChunkFn fn, const void* context);
  // Runs chunks of the current job until none is left. Called with mutex_ held; releases it around each chunk.
  void work_on_current_job() ZARN_REQUIRES(mutex_);
  void worker_main();

  Mutex submit_;  // held by the caller whose job is running
  Mutex mutex_;
  CondVar work_ready_;
  CondVar work_done_;
  // The current job; written under mutex_ before generation_ moves.
  ChunkFn fn_ ZARN_GUARDED_BY(mutex_) = nullptr;
  const void* context_ ZARN_GUARDED_BY(mutex_) = nullptr;
  std::size_t count_ ZARN_GUARDED_BY(mutex_) = 0;
  std::size_t grain_ ZARN_GUARDED_BY(mutex_) = 1;
  std::size_t next_chunk_ ZARN_GUARDED_BY(mutex_) = 0;
  std::size_t generation_ ZARN_GUARDED_BY(mutex_) = 0;
  bool job_open_ ZARN_GUARDED_BY(mutex_) = false;        // workers may still join the current job
  unsigned workers_inside_ ZARN_GUARDED_BY(mutex_) = 0;  // workers that joined it and have not left
  bool stopping_ ZARN_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace zarn::encoder
