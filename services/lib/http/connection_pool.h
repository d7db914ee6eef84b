// The threads that serve connections. Each connection holds its thread while
// it is read and answered, so a fixed pool lets a few hundred slow clients
// stall everybody else. This one starts a new thread whenever no thread is
// free (up to `max_threads`), so a connection is taken up at once and the
// server's time-outs alone decide how long a slow one may stay; threads left
// idle for `idle_release` end, down to `start_threads`, so a burst does not
// keep its threads for ever.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vantir::services {

class ConnectionPool : public httplib::TaskQueue {
 public:
  ConnectionPool(size_t start_threads, size_t max_threads,
                 std::chrono::milliseconds idle_release = std::chrono::seconds(10));
  ~ConnectionPool() override;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  void enqueue(std::function<void()> job) override;
  void shutdown() override;

  size_t threads() const;

 private:
  void spawn();  // mutex_ held
  void work(std::list<std::thread>::iterator self);
  void join_ended();  // mutex_ not held

  const size_t min_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds idle_release_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  // Threads that ended for idleness, joined by the next caller.
  std::vector<std::thread> ended_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantir::services
