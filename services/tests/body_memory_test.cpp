// The memory bodies in flight may hold: a body past its route's limit is
// refused by its length before it is read, and bodies together stay within
// one budget.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vantir::services {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kUpload = "/v1/storage/buckets/shared-files/files";

std::string upload_head(size_t length) {
  return "POST " + kUpload +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Appwrite-Project: vantirpdf-local\r\n"
         "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Reads what arrives within `seconds`, until the server closes.
std::string read_for(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  return reply;
}

// Peak resident memory of this process since the last reset, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class BodyMemoryTest : public testing::ServingTest {
 protected:
  BodyMemoryTest() {
    web.write("index.html", "<!doctype html>");
    Options options;
    options.backend.data_dir = data.path();
    options.max_body_bytes = 32 << 20;
    options.limits.body_budget = 32 << 20;
    serve(options);
  }
  testing::TempDir data;
};

TEST_F(BodyMemoryTest, ABodyPastTheRoutesLimitIsRefusedBeforeItIsSent) {
  struct Case {
    std::string head;
    int status;
  };
  const Case cases[] = {
      // The upload route takes a file of the bucket's size at most.
      {upload_head(size_t{250} << 20), 413},
      // The search takes a short JSON query.
      {"POST /api/search HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 10000000\r\n\r\n",
       413},
      // The Word conversion has its own limit: 300 MiB got no answer until
      // all of it had arrived.
      {"POST /functions/pdf-to-docx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "application/json\r\nContent-Length: " +
           std::to_string(size_t{300} << 20) + "\r\n\r\n",
       413},
      // Past the server's own limit, on a path without one of its own.
      {"POST /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "application/json\r\nContent-Length: " +
           std::to_string((size_t{32} << 20) + 1) + "\r\n\r\n",
       413},
  };
  for (const auto& c : cases) {
    const int fd = testing::connect_loopback(running->port());
    ASSERT_GE(fd, 0);
    ::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL);
    // No byte of the body is sent: the answer comes from the length alone.
    const std::string reply = read_for(fd, 3);
    ::close(fd);
    EXPECT_EQ(testing::status_of(reply), c.status) << c.head.substr(0, 40) << reply;
  }
}

TEST_F(BodyMemoryTest, BodiesTogetherStayWithinTheBudget) {
  constexpr int kClients = 8;
  constexpr size_t kBody = 24 << 20;
  const std::string body(kBody, 'x');
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  const long before = resident_kib();
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = testing::connect_loopback(running->port());
    ASSERT_GE(fd, 0);
    const std::string head = upload_head(kBody);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i) {
    senders.emplace_back([&, i] {
      // The server may refuse and close before the body is through.
      timeval tv{10, 0};
      setsockopt(fds[i], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      for (size_t at = 0; at < body.size();) {
        const ssize_t n = ::send(fds[i], body.data() + at, body.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      replies[i] = read_for(fds[i], 20);
    });
  }
  for (auto& t : senders) t.join();
  for (int fd : fds) ::close(fd);
  int refused_for_room = 0, taken = 0;
  for (const auto& reply : replies) {
    const int status = testing::status_of(reply);
    if (status == 503) {
      ++refused_for_room;
      EXPECT_NE(reply.find("Retry-After:"), std::string::npos) << reply.substr(0, 300);
    } else if (status > 0) {
      ++taken;  // read whole and answered (the body is not a valid form)
    }
  }
  EXPECT_GE(taken, 1);
  EXPECT_GE(refused_for_room, 1);
  EXPECT_EQ(taken + refused_for_room, kClients);
  // Eight bodies of 24 MiB held at once would be 192 MiB; the budget lets
  // one (with the copies made while it is read) in at a time.
  const long grown_mib = (peak_kib() - before) / 1024;
  EXPECT_LT(grown_mib, 120) << "peak resident memory grew by " << grown_mib << " MiB";
}

}  // namespace
}  // namespace vantir::services
