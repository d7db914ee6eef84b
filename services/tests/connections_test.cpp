// Many connections at once: idle ones hold no thread, and the threads a
// burst started end once idle.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/http/connection_pool.h"
#include "test_support.h"

namespace vantir::services {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ConnectionPoolThreads, ABurstsThreadsEndOnceIdle) {
  // The burst below should shrink back to the first argument, 2 threads, once idle for longer than
  // the 200 ms given last.
  ConnectionPool pool(2, 200, std::chrono::milliseconds(200));
  std::atomic<int> done{0};
  for (int i = 0; i < 60; ++i) {
    pool.enqueue([&done] {
      // Each job holds its thread for 150 ms, so the 60 jobs overlap and a few threads cannot work
      // them off one after another.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      ++done;
    });
  }
  // Read while the early jobs still sleep; asking for half of 60 leaves room for jobs that end
  // before the last is queued.
  EXPECT_GE(pool.threads(), 30u);
  const auto until = Clock::now() + std::chrono::seconds(10);
  // Leaves as soon as both conditions hold; the 10 s only bound a failing run, which the checks
  // after the loop report.
  while (Clock::now() < until && (done < 60 || pool.threads() > 2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(done.load(), 60);
  EXPECT_EQ(pool.threads(), 2u);
  // The pool still serves after shrinking.
  pool.enqueue([&done] { ++done; });
  const auto again = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < again && done < 61)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done.load(), 61);
}

// Above the thread limit a request once waited for an idle connection to
// time out.
TEST(ManyConnections, ARequestIsAnsweredWhileThousandsOfConnectionsIdle) {
  constexpr int kIdle = 3000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Client and server ends share this process, so each connection takes two descriptors: 2 * 3000
  // + 512 = 6512, the 512 being for everything else.
  const rlim_t wanted = 2 * kIdle + 512;
  if (files.rlim_cur < wanted) {
    // A process may raise its soft limit only up to the hard one, so a lower hard limit leads to
    // the skip below.
    files.rlim_cur = std::min<rlim_t>(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < wanted) GTEST_SKIP() << "only " << files.rlim_cur << " open files allowed";

  testing::TempDir web;
  web.write("index.html", "<!doctype html><title>app</title>");
  Options options;
  options.web_root = web.path();
  // Idle connections stay for the whole test.
  options.limits.idle = std::chrono::seconds(20);
  testing::RunningApp running(options);
  ASSERT_GT(running.port(), 0);

  std::vector<int> idle;
  idle.reserve(kIdle);
  const auto opening_until = Clock::now() + std::chrono::seconds(30);
  while (static_cast<int>(idle.size()) < kIdle && Clock::now() < opening_until) {
    const int fd = testing::connect_loopback(running.port());
    if (fd < 0) break;
    idle.push_back(fd);
  }
  ASSERT_EQ(static_cast<int>(idle.size()), kIdle);
  // A connect can succeed before the server has accepted it, so the server gets time to take in
  // the last ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  httplib::Client cli("127.0.0.1", running.port());
  cli.set_connection_timeout(5);
  cli.set_read_timeout(5);
  const auto start = Clock::now();
  auto res = cli.Get("/index.html");
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(res) << "no answer within 5 s";
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(waited, std::chrono::seconds(1));

  // An idle connection that speaks later is still served.
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(idle[kIdle / 2], request.data(), request.size(), MSG_NOSIGNAL);
  timeval tv{5, 0};
  setsockopt(idle[kIdle / 2], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Zeroed, and read one byte short of its size, so the text stays NUL-terminated for status_of.
  char buffer[512] = {};
  const ssize_t n = ::recv(idle[kIdle / 2], buffer, sizeof buffer - 1, 0);
  // "HTTP/1.1 200" is 12 characters, so more than 12 bytes hold the whole status.
  ASSERT_GT(n, 12);
  EXPECT_EQ(testing::status_of(buffer), 200);
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace vantir::services
