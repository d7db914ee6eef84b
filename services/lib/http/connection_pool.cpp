/*
 * Runs queued jobs on threads whose number grows while jobs outnumber idle threads and shrinks
 * again after idle_release_ without work. The queue, the thread list and the idle count change
 * only under mutex_. A thread cannot join itself, so one that retires moves its handle to ended_,
 * and the next enqueue or shutdown joins it.
 */
#include "connection_pool.h"

#include <algorithm>

namespace vantir::services {

ConnectionPool::ConnectionPool(size_t start_threads, size_t max_threads,
                               std::chrono::milliseconds idle_release)
    : min_threads_(std::min(start_threads, std::max<size_t>(max_threads, 1))),
      max_threads_(std::max<size_t>(max_threads, 1)),
      idle_release_(idle_release) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < min_threads_; ++i) spawn();
}

ConnectionPool::~ConnectionPool() { shutdown(); }

// Call with mutex_ held: the new thread blocks on it in work, so it cannot touch *self before the
// handle is stored.
void ConnectionPool::spawn() {
  // Counted idle from the start: it takes the next job.
  ++idle_;
  threads_.emplace_front();
  const auto self = threads_.begin();
  *self = std::thread([this, self] { work(self); });
}

void ConnectionPool::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (auto& t : ended) t.join();
}

void ConnectionPool::enqueue(std::function<void()> job) {
  join_ended();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // With 2 idle threads and 2 jobs still queued, a third job makes 3 > 2 and starts a thread.
    jobs_.push_back(std::move(job));
    // Every idle thread may already be promised to a queued job.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) spawn();
  }
  wake_.notify_one();
}

void ConnectionPool::shutdown() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taken out so the joins run unlocked; the workers need mutex_ to finish.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  join_ended();
}

size_t ConnectionPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ConnectionPool::work(std::list<std::thread>::iterator self) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      const bool woken =
          wake_.wait_for(lock, idle_release_, [&] { return !jobs_.empty() || stopping_; });
      if (!woken) {
        // Idle for a while: end, unless the pool is down to its floor.
        if (threads_.size() > min_threads_ && !stopping_) {
          --idle_;
          ended_.push_back(std::move(*self));
          threads_.erase(self);
          return;
        }
        continue;
      }
      // Jobs still queued at shutdown are run before the threads end.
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
