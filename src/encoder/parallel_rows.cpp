#include "encoder/parallel_rows.hpp"

#include <algorithm>

namespace zarn::encoder {

ParallelRows::ParallelRows(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { worker_main(); });
}

ParallelRows::~ParallelRows() {
  {
    std::lock_guard lock(mutex_);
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
  std::unique_lock submit(submit_, std::try_to_lock);
  if (threads_.empty() || count <= grain || !submit.owns_lock()) {
    for (std::size_t begin = 0; begin < count; begin += grain) fn(context, begin, std::min(count, begin + grain));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    fn_ = fn;
    context_ = context;
    count_ = count;
    grain_ = grain;
    next_chunk_ = 0;
    workers_pending_ = static_cast<unsigned>(threads_.size());
    ++generation_;
  }
  work_ready_.notify_all();
  work_on_current_job();
  // Workers may still hold the job's context until they report back.
  std::unique_lock lock(mutex_);
  work_done_.wait(lock, [this] { return workers_pending_ == 0; });
  fn_ = nullptr;
  context_ = nullptr;
}

void ParallelRows::work_on_current_job() {
  for (;;) {
    std::size_t begin = 0;
    {
      std::lock_guard lock(mutex_);
      begin = next_chunk_;
      if (begin >= count_) return;
      next_chunk_ = std::min(count_, begin + grain_);
    }
    fn_(context_, begin, std::min(count_, begin + grain_));
  }
}

void ParallelRows::worker_main() {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    work_on_current_job();
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = --workers_pending_ == 0;
    }
    if (last) work_done_.notify_one();
  }
}

}  // namespace zarn::encoder
