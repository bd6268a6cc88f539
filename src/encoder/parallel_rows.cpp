#include "encoder/parallel_rows.hpp"

#include <algorithm>

namespace zarn::encoder {

ParallelRows::ParallelRows(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { worker_main(); });
}

ParallelRows::~ParallelRows() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

ParallelRows& ParallelRows::shared() {
  static ParallelRows pool([] {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores - 1, 7u);
  }());
  return pool;
}

void ParallelRows::run_chunks(std::size_t count, std::size_t grain, ChunkFn fn, const void* context) {
  grain = std::max<std::size_t>(grain, 1);
  if (threads_.empty() || count <= grain || !submit_.try_lock()) {
    for (std::size_t begin = 0; begin < count; begin += grain) fn(context, begin, std::min(count, begin + grain));
    return;
  }
  MutexLock submit(submit_, std::adopt_lock);
  MutexLock lock(mutex_);
  fn_ = fn;
  context_ = context;
  count_ = count;
  grain_ = grain;
  next_chunk_ = 0;
  job_open_ = true;
  ++generation_;
  lock.unlock();
  work_ready_.notify_all();
  lock.lock();
  work_on_current_job();
  // The caller never waits for a worker that has not woken up yet (on a busy machine that can
  // take longer than the whole job); it only waits for those still running a chunk.
  job_open_ = false;
  while (workers_inside_ != 0) work_done_.wait(lock);
  fn_ = nullptr;
  context_ = nullptr;
}

void ParallelRows::work_on_current_job() {
  while (next_chunk_ < count_) {
    const std::size_t begin = next_chunk_;
    const std::size_t end = std::min(count_, begin + grain_);
    next_chunk_ = end;
    const ChunkFn fn = fn_;
    const void* context = context_;
    mutex_.unlock();
    fn(context, begin, end);
    mutex_.lock();
  }
}

void ParallelRows::worker_main() {
  std::size_t seen = 0;
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && generation_ == seen) work_ready_.wait(lock);
    if (stopping_) return;
    seen = generation_;
    if (!job_open_) continue;  // woke too late: the caller already did the work
    ++workers_inside_;
    work_on_current_job();
    if (--workers_inside_ == 0) work_done_.notify_one();
  }
}

}  // namespace zarn::encoder
