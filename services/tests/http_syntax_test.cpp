// How the server reads the message syntax where a proxy in front may read it
// otherwise, and how fast it answers on a kept-alive connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace vantir::services {
namespace {

using testing::status_of;

// Sends `request` and reads until the server closes or 5 s pass.
std::string exchange_bounded(int port, const std::string& request) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return {};
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

// Answers in a reply: status lines at the start of the reply or after a
// body that ended (every answer here has a short text body).
int answers_in(const std::string& reply) {
  int count = 0;
  for (size_t at = reply.find("HTTP/1.1 "); at != std::string::npos;
       at = reply.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

// The statuses of the answers in a reply, in order.
std::vector<int> statuses_in(const std::string& reply) {
  std::vector<int> statuses;
  for (size_t at = reply.find("HTTP/1.1 "); at != std::string::npos;
       at = reply.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(std::atoi(reply.substr(at + 9, 3).c_str()));
  }
  return statuses;
}

class HttpSyntaxTest : public testing::ServingTest {
 protected:
  HttpSyntaxTest() {
    web.write("index.html", "<!doctype html><title>app</title>");
    serve();
  }
};

TEST_F(HttpSyntaxTest, AmbiguousHeadsAreRefusedAndTheConnectionEnds) {
  const std::string next = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;  // after the request line, up to and with the empty line
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"two different lengths", "Content-Length: 3\r\nContent-Length: 5\r\n\r\n", "abcde", 400},
      {"two lengths in one line", "Content-Length: 3, 5\r\n\r\n", "abcde", 400},
      {"a length beside a transfer coding",
       "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n", 400},
      {"a transfer coding before a length",
       "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", "0\r\n\r\n", 400},
      {"a negative length", "Content-Length: -1\r\n\r\n", "", 400},
      {"a length with a sign", "Content-Length: +5\r\n\r\n", "abcde", 400},
      {"a line without a colon", "NoColonHere\r\n\r\n", "", 400},
      {"white space before the colon", "X-Name : value\r\n\r\n", "", 400},
      {"an obsolete fold", "X-Name: value\r\n  more\r\n\r\n", "", 400},
      {"a line ended by LF alone", "X-Name: value\n\r\n", "", 400},
      {"a bare CR in a value", "X-Name: va\rlue\r\n\r\n", "", 400},
      {"a NUL in a value", std::string("X-Name: va\0lue\r\n\r\n", 17), "", 400},
      {"an empty name", ": value\r\n\r\n", "", 400},
      {"a 60 KiB header", "X-Big: " + std::string(60 * 1024, 'a') + "\r\n\r\n", "", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string request =
        "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head + c.body + next;
    const std::string reply = exchange_bounded(running->port(), request);
    EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 200);
    // No second answer: the rest was never read as a request.
    EXPECT_EQ(answers_in(reply), 1) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply.substr(0, 300);
  }
}

TEST_F(HttpSyntaxTest, WellFormedHeadsStillPass) {
  // Repeated equal lengths, a length with the body, a chunked body: each
  // answered, and the request after it too.
  const std::string last =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string heads[] = {
      "Content-Length: 5\r\nContent-Length: 5\r\n\r\nabcde",
      "Content-Length: 5, 5\r\n\r\nabcde",
      "Content-Length:5\r\nX-Empty:\r\nX-Tab:\ta\tb\r\n\r\nabcde",
      "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
  };
  for (const auto& head : heads) {
    SCOPED_TRACE(head);
    const std::string reply = exchange_bounded(
        running->port(), "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head + last);
    EXPECT_EQ(statuses_in(reply), (std::vector<int>{200, 200})) << reply;
  }
}

// The library answers some requests without reading their body (a GET's;
// a multipart body whose boundary it cannot find). What is left of such a
// body was read as the next request: a request hidden in a body, which a
// proxy in front passes as body bytes, was answered. It is skipped when
// short, else the connection ends after the answer.
TEST_F(HttpSyntaxTest, ABodyTheServerDidNotReadIsNeverReadAsARequest) {
  const std::string hidden = "GET /v1/hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string last =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", hidden.size());
  const std::string chunked =
      "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + hidden + "\r\n0\r\n\r\n";
  const std::string big(128 * 1024, 'x');
  struct Case {
    const char* what;
    std::string request;
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {"a GET with a length",
       "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + hidden,
       {200, 200}},
      {"a GET with a chunked body",
       "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked,
       {200, 200}},
      {"a multipart body without a boundary",
       "POST /v1/storage/buckets/shared-files/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "X-Appwrite-Project: vantirpdf-local\r\nContent-Type: multipart/form-data; nob=x\r\n" +
           length + hidden,
       {400, 200}},
      // Too long to skip: the connection ends after the answer.
      {"a long GET body",
       "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(big.size() + hidden.size()) + "\r\n\r\n" + big + hidden,
       {200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = exchange_bounded(running->port(), c.request + last);
    EXPECT_EQ(statuses_in(reply), c.statuses) << reply.substr(0, 600);
    EXPECT_EQ(reply.find("general_route_not_found"), std::string::npos) << reply;
  }
}

// A chunk size line without a hex digit was read as size 0 (the body ended
// there), one with a stray character after its digits as the digits alone:
// a proxy in front reads the body on, and what followed was answered as a
// second, smuggled request.
TEST_F(HttpSyntaxTest, MalformedChunkFramingIsRefusedAndTheConnectionEnds) {
  const std::string smuggled = "GET /v1/ping?smuggled=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* what;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"letters for a size", "/api/check-eu", "zz\r\n\r\n"},
      {"an extension without a size", "/api/check-eu", ";x\r\n\r\n"},
      {"a letter after the digits", "/api/check-eu", "5g\r\nabcde\r\n0\r\n\r\n"},
      {"a letter on the share lookup", "/v1/functions/share-lookup/executions", "g\r\n\r\n"},
      {"a size ended by LF alone", "/api/check-eu", "5\nabcde\r\n0\r\n\r\n"},
      {"data longer than its size", "/api/check-eu", "2\r\n{}xx\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string request = "POST " + c.target +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n" +
                                c.body + smuggled;
    const std::string reply = exchange_bounded(running->port(), request);
    EXPECT_EQ(statuses_in(reply), (std::vector<int>{400})) << reply.substr(0, 600);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(reply.find("Pong"), std::string::npos) << reply;
  }
}

// Odd but sound requests the server once answered late, with a wrong shape
// or a header a cache misreads.
TEST_F(HttpSyntaxTest, RequestsAtTheEdgesOfTheSyntaxGetTheirAnswer) {
  const std::string next = "GET /v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // A POST with neither a length nor a transfer coding has an empty body:
  // it waited for a body until the head limit and got 408.
  const std::string no_length = exchange_bounded(
      running->port(), "POST /api/check-eu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + next);
  EXPECT_EQ(statuses_in(no_length), (std::vector<int>{200, 200})) << no_length;

  // A request line without its method, on the backend's path: the SDK reads
  // its errors as JSON.
  // So does one whose method is no token but looks like a path.
  for (const char* line : {"/v1/ping HTTP/1.1", "/POST /v1/ping HTTP/1.1"}) {
    const std::string answer =
        exchange_bounded(running->port(), std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_of(answer), 400) << line << "\n" << answer;
    EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"general_argument_invalid\""), std::string::npos) << answer;
  }

  // A 304 carries no length (the library gave it "Content-Length: 0").
  const std::string first = testing::raw_get(running->port(), "/index.html");
  const auto tag_at = first.find("ETag: ");
  ASSERT_NE(tag_at, std::string::npos) << first;
  const std::string tag = first.substr(tag_at + 6, first.find("\r\n", tag_at) - tag_at - 6);
  const std::string again =
      testing::raw_get(running->port(), "/index.html", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(status_of(again), 304) << again;
  EXPECT_EQ(again.find("Content-Length"), std::string::npos) << again;
}

// Each answer after a connection's first once waited for the client's
// delayed acknowledgement (some 40 ms) before its body left.
TEST_F(HttpSyntaxTest, KeptAliveAnswersAreNotDelayed) {
  httplib::Client cli("127.0.0.1", running->port());
  cli.set_keep_alive(true);
  cli.set_read_timeout(5);
  ASSERT_TRUE(cli.Get("/index.html"));
  constexpr int kRequests = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    auto res = cli.Get("/index.html");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // 40 ms each with the stall; about 1 ms each without.
  EXPECT_LT(took, std::chrono::milliseconds(kRequests * 40 / 2));
}

}  // namespace
}  // namespace vantir::services
