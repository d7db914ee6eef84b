// Slow and malformed clients over real sockets: a client that trickles its
// request is cut off within the request's limits while others are served,
// and every refusal of a method is the right status in the right shape.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vantir::services {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::raw_exchange;
using testing::status_of;

struct Trickled {
  std::string reply;         // everything the server sent
  Clock::duration lasted{};  // until the server closed, or the drip ran out
  bool closed = false;       // the server closed the connection
};

// Sends `prefix` at once, then `drip` one byte every `every` (over and
// over), until the server closes the connection or `at_most` has passed.
Trickled trickle(int port, const std::string& prefix, const std::string& drip, milliseconds every,
                 milliseconds at_most) {
  Trickled out;
  const auto start = Clock::now();
  int fd = testing::connect_loopback(port);
  if (fd < 0) return out;
  ::send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL);
  size_t next = 0;
  while (Clock::now() - start < at_most) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(every.count())) > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        out.closed = true;
        break;
      }
      out.reply.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (::send(fd, &drip[next++ % drip.size()], 1, MSG_NOSIGNAL) != 1) {
      out.closed = true;
      break;
    }
  }
  out.lasted = Clock::now() - start;
  ::close(fd);
  return out;
}

void expect_sdk_error(const std::string& reply, int status) {
  const auto split = reply.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << reply;
  EXPECT_NE(reply.substr(0, split).find("Content-Type: application/json"), std::string::npos)
      << reply;
  auto body = nlohmann::json::parse(reply.substr(split + 4), nullptr, false);
  ASSERT_TRUE(body.is_object()) << reply;
  EXPECT_EQ(body.value("code", 0), status) << reply;
  EXPECT_TRUE(body.contains("type") && body["type"].is_string()) << reply;
  EXPECT_TRUE(body.contains("message") && body["message"].is_string()) << reply;
  EXPECT_TRUE(body.contains("version")) << reply;
}

class RequestLimitsTest : public testing::ServingTest {
 protected:
  RequestLimitsTest() {
    web.write("index.html", "<!doctype html><title>app</title>");
    Options options;
    // Short limits so the test runs fast; the per-byte wait stays long, so
    // only the whole-request limits can end a client that keeps dripping.
    options.limits.head = milliseconds(1000);
    options.limits.grace = milliseconds(1000);
    options.limits.min_rate = 1000;
    options.limits.stall = milliseconds(8000);
    serve(options);
  }
};

// A request head or body dripped a byte every 100 ms never waits 8 s for a
// byte, yet the whole request must arrive in time: the server answers 408
// (in the SDK's shape under /v1) and closes, while another client is served
// at once meanwhile.
TEST_F(RequestLimitsTest, TricklingClientsAreCutOffWhileOthersAreServed) {
  struct Case {
    std::string name, prefix, drip;
    bool backend;
  };
  const std::vector<Case> cases = {
      {"first line", "GET /inde", "x", false},
      {"headers", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", "abc", false},
      {"body", "POST /api/check-eu HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n",
       "{", false},
      {"backend body",
       "POST /v1/databases/d/collections/c/documents HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
       "[", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto slow = std::async(std::launch::async, [&] {
      return trickle(running->port(), c.prefix, c.drip, milliseconds(100), milliseconds(6000));
    });
    std::this_thread::sleep_for(milliseconds(300));
    httplib::Client cli("127.0.0.1", running->port());
    cli.set_read_timeout(5);
    const auto asked = Clock::now();
    auto res = cli.Get("/index.html");
    const auto waited = Clock::now() - asked;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(waited, milliseconds(500));

    const Trickled t = slow.get();
    EXPECT_TRUE(t.closed) << "still open after " << t.lasted.count() / 1000000 << " ms";
    // The head gets 1 s; a body 1 s and 1 ms a byte.
    EXPECT_LT(t.lasted, milliseconds(3000));
    EXPECT_EQ(status_of(t.reply), 408) << t.reply;
    EXPECT_NE(t.reply.find("Connection: close"), std::string::npos) << t.reply;
    if (c.backend) expect_sdk_error(t.reply, 408);
  }
}

// A body that keeps up with the minimum rate is read whole, however long
// the request takes beyond the grace.
TEST_F(RequestLimitsTest, ABodyAtTheMinimumRateIsTakenWhole) {
  const std::string body = "{\"pad\":\"" + std::string(2400, 'x') + "\"}";
  const std::string head = "POST /api/check-eu HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(body.size()) +
                           "\r\nConnection: close\r\nContent-Type: application/json\r\n\r\n";
  int fd = testing::connect_loopback(running->port());
  ASSERT_GE(fd, 0);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // 2,410 bytes over 1.6 s: about 1,500 bytes a second, above the minimum.
  for (size_t at = 0; at < body.size(); at += 150) {
    std::this_thread::sleep_for(milliseconds(100));
    ::send(fd, body.data() + at, std::min<size_t>(150, body.size() - at), MSG_NOSIGNAL);
  }
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  ::close(fd);
  EXPECT_EQ(status_of(reply), 200) << reply;
}

// Headers without end, each line short, are refused once they pass the
// limit instead of being gathered for as long as they come.
TEST_F(RequestLimitsTest, EndlessHeadersAreRefused) {
  std::string request = "GET /v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 2000; ++i)
    request += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
  request += "Connection: close\r\n\r\n";
  const std::string reply = raw_exchange(running->port(), request);
  EXPECT_EQ(status_of(reply), 431) << reply.substr(0, 200);
  expect_sdk_error(reply, 431);
}

// Methods: one the server does not implement is 501 (RFC 9110: a method
// the origin does not recognise or implement), one it implements but not
// for the path 405 with Allow. Under /v1 each in the SDK's error shape.
TEST_F(RequestLimitsTest, MethodRefusalsHaveTheirStatusAndShape) {
  struct Case {
    std::string line;
    int status;
    bool backend;
    std::string allow;  // the Allow header's methods, when one is due
  };
  const std::vector<Case> cases = {
      {"FOO /v1/storage/buckets/shared-files/files HTTP/1.1", 501, true, ""},
      {"PROPFIND /v1/databases HTTP/1.1", 501, true, ""},
      {"TRACE /v1/ping HTTP/1.1", 501, true, ""},
      {"CONNECT /v1/ping HTTP/1.1", 501, true, ""},
      {"get /v1/ping HTTP/1.1", 501, true, ""},
      {"FOO /index.html HTTP/1.1", 501, false, ""},
      {"TRACE /index.html HTTP/1.1", 501, false, ""},
      {"GET /v1/ping HTTP/1.2", 400, true, ""},
      {"GET /v1/storage/buckets/shared-files/files/" + std::string(9000, 'a') + " HTTP/1.1", 414,
       true, ""},
      {"GET /functions/pdf-to-docx HTTP/1.1", 405, false, "OPTIONS, POST"},
      {"DELETE /api/check-eu HTTP/1.1", 405, false, "OPTIONS, POST"},
      {"PUT /index.html HTTP/1.1", 405, false, "GET, HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string reply = raw_exchange(
        running->port(),
        c.line + "\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(reply), c.status) << reply;
    if (c.backend) {
      expect_sdk_error(reply, c.status);
    } else {
      EXPECT_NE(reply.find("Content-Type: text/plain"), std::string::npos) << reply;
    }
    if (!c.allow.empty())
      EXPECT_NE(reply.find("Allow: " + c.allow + "\r\n"), std::string::npos) << reply;
  }
}

}  // namespace
}  // namespace vantir::services
