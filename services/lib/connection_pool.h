// The threads that serve connections. Each connection holds its thread while
// it is read, answered and kept alive, so a fixed pool lets a few hundred
// idle or slow clients stall everybody else. This one starts a new thread
// whenever no thread is free (up to `max_threads`), so a connection is taken
// up at once and the server's time-outs alone decide how long an idle or slow
// one may stay.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantir::services {

class ConnectionPool : public httplib::TaskQueue {
 public:
  ConnectionPool(size_t start_threads, size_t max_threads);
  ~ConnectionPool() override;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  void enqueue(std::function<void()> job) override;
  void shutdown() override;

  size_t threads() const;

 private:
  void spawn();  // mutex_ held
  void work();

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantir::services
