/*
 * Runs queued jobs on threads that are added on demand and stay until shutdown. enqueue() queues a
 * job and starts a thread when jobs outnumber idle threads, work() is the loop each thread runs,
 * and shutdown() wakes them, lets them drain the queue and joins them. The queue, the idle count
 * and the stop flag are guarded by mutex_.
 */
#include "connection_pool.h"

#include <algorithm>

namespace vantir::services {

ConnectionPool::ConnectionPool(size_t start_threads, size_t max_threads)
    : max_threads_(std::max<size_t>(max_threads, 1)) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < std::min(start_threads, max_threads_); ++i) spawn();
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::spawn() {
  // Counted idle from the start: it takes the next job.
  ++idle_;
  threads_.emplace_back([this] { work(); });
}

void ConnectionPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // A job that comes once stopping has begun is dropped without being run.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // Every idle thread may already be promised to a queued job.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) spawn();
  }
  wake_.notify_one();
}

void ConnectionPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    // Taken out of the member so the joins run without mutex_, which the workers need to finish.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

size_t ConnectionPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ConnectionPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;  // stopping, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
    }
    job();
    std::lock_guard lock(mutex_);
    ++idle_;
  }
}

}  // namespace vantir::services
