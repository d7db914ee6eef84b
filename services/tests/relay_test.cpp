#include "lib/relay.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "test_support.h"

namespace vantir::services {
namespace {

using testing::RunningApp;
using testing::TempDir;

const std::string kPdf = std::string("%PDF-1.4\n\x00\x01\x02\xff binary\n%%EOF\n", 28);

std::string encode(const std::string& s) { return httplib::detail::encode_query_param(s); }

TEST(RelayTarget, OnlyHttpOnThisMachine) {
  const std::vector<std::string> aliases = {"Docs.Test"};
  struct Case {
    const char* url;
    bool allowed;
    const char* host;
    int port;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/a.pdf", true, "127.0.0.1", 8080, "/a.pdf"},
      {"HTTP://LOCALHOST/a.pdf?x=1&y=2", true, "localhost", 80, "/a.pdf?x=1&y=2"},
      {"http://localhost:9", true, "localhost", 9, "/"},
      {"http://localhost:9?q", true, "localhost", 9, "/?q"},
      {"http://docs.test:1234/b c.pdf#frag", true, "docs.test", 1234, "/b%20c.pdf"},
      {"http://127.0.0.1:1/a\r\nX-Injected: 1", true, "127.0.0.1", 1, "/a%0D%0AX-Injected:%201"},
      {"https://127.0.0.1/a.pdf", false, "", 0, ""},
      {"ftp://127.0.0.1/a.pdf", false, "", 0, ""},
      {"file:///etc/passwd", false, "", 0, ""},
      {"http://example.com/a.pdf", false, "", 0, ""},
      {"http://10.0.0.1/a.pdf", false, "", 0, ""},
      {"http://127.0.0.2/a.pdf", false, "", 0, ""},
      {"http://localhost.example.com/a.pdf", false, "", 0, ""},
      {"http://127.0.0.1.nip.io/a.pdf", false, "", 0, ""},
      {"http://127.0.0.1@example.com/a.pdf", false, "", 0, ""},
      {"http://example.com\\@127.0.0.1/a.pdf", false, "", 0, ""},
      {"http://[::1]/a.pdf", false, "", 0, ""},
      {"http://127.0.0.1:0/a.pdf", false, "", 0, ""},
      {"http://127.0.0.1:99999/a.pdf", false, "", 0, ""},
      {"http://127.0.0.1:80x/a.pdf", false, "", 0, ""},
      {"http://%31%32%37.0.0.1/a.pdf", false, "", 0, ""},
      {"/docs/a.pdf", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string why;
    auto target = parse_relay_target(c.url, aliases, why);
    ASSERT_EQ(target.has_value(), c.allowed) << why;
    if (!c.allowed) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->path, c.path);
  }
}

TEST(RelayTarget, ResolvesRedirectLocations) {
  RelayTarget base{"localhost", 8000, "/a/b/doc.pdf?x=1"};
  EXPECT_EQ(resolve_location(base, "http://127.0.0.1:9/z"), "http://127.0.0.1:9/z");
  EXPECT_EQ(resolve_location(base, "//example.com/z"), "http://example.com/z");
  EXPECT_EQ(resolve_location(base, "/z.pdf"), "http://localhost:8000/z.pdf");
  EXPECT_EQ(resolve_location(base, "z.pdf"), "http://localhost:8000/a/b/z.pdf");
}

// An upstream of our own for what the services cannot be asked to do.
class Upstream {
 public:
  Upstream() {
    server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPdf, "application/pdf");
    });
    server_.Get("/host", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Host") + " " + req.target, "text/plain");
    });
    server_.Get("/r/local",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
    server_.Get("/r/away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://example.com/file");
    });
    server_.Get("/r/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/r/loop");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Upstream() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  RelayTarget target(const std::string& path) const { return {"127.0.0.1", port_, path}; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(RelayFetch, FollowsRedirectsOnlyToAllowedTargets) {
  Upstream up;
  RelayConfig config;
  RelayAnswer local = relay_fetch(up.target("/r/local"), config);
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(local.body, kPdf);
  EXPECT_EQ(relay_fetch(up.target("/r/away"), config).status, 403);
  EXPECT_EQ(relay_fetch(up.target("/r/loop"), config).status, 502);
}

TEST(RelayFetch, SendsTheLinksHostAndPathUnchanged) {
  Upstream up;
  RelayAnswer answer = relay_fetch({"docs.test", up.port(), "/host?a=%2B+b&c=%25"}, RelayConfig{});
  EXPECT_EQ(answer.body, "docs.test:" + std::to_string(up.port()) + " /host?a=%2B+b&c=%25");
}

TEST(RelayFetch, CapsTheSize) {
  Upstream up;
  RelayConfig config;
  config.max_bytes = 16;
  RelayAnswer answer = relay_fetch(up.target("/file"), config);
  EXPECT_EQ(answer.status, 502);
  EXPECT_NE(answer.body.find("larger"), std::string::npos);
}

TEST(RelayFetch, TimesOutOnASilentTarget) {
  // A listening socket that never answers: connections complete in its
  // backlog and then wait forever.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  RelayConfig config;
  config.timeout = std::chrono::milliseconds(400);
  auto start = std::chrono::steady_clock::now();
  RelayAnswer answer = relay_fetch({"127.0.0.1", ntohs(addr.sin_port), "/"}, config);
  EXPECT_EQ(answer.status, 504);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::close(fd);
}

TEST(RelayFetch, UnreachableTargetIsBadGateway) {
  // Bind and close to get a port that nothing listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  RelayAnswer answer = relay_fetch({"127.0.0.1", ntohs(addr.sin_port), "/"}, RelayConfig{});
  EXPECT_EQ(answer.status, 502);
  EXPECT_NE(answer.body.find("cannot fetch"), std::string::npos);
}

class RelayServerTest : public ::testing::Test {
 protected:
  RelayServerTest() {
    docs.write("a.pdf", kPdf);
    options.web_root = web.path();
    options.test_docs = docs.path();
    options.relay_host_aliases = {"docs.test"};
  }
  std::string doc_url(int port, const std::string& name, const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + std::to_string(port) + "/docs/nocors/" + name;
  }

  TempDir web;
  TempDir docs;
  Options options;
};

TEST_F(RelayServerTest, PassesBytesStatusAndCorsHeader) {
  RunningApp app(options);
  httplib::Client cli("127.0.0.1", app.port());
  for (const std::string prefix : {"/relay/a/?url=", "/relay/b/?url=", "/relay/b/raw?url="}) {
    SCOPED_TRACE(prefix);
    auto res = cli.Get(prefix + encode(doc_url(app.port(), "a.pdf")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, kPdf);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  auto alias = cli.Get("/relay/a/?url=" + encode(doc_url(app.port(), "a.pdf", "docs.test")));
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->body, kPdf);

  auto missing = cli.Get("/relay/a/?url=" + encode(doc_url(app.port(), "missing.pdf")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST_F(RelayServerTest, RefusesOtherTargetsReadably) {
  RunningApp app(options);
  httplib::Client cli("127.0.0.1", app.port());
  const std::vector<std::pair<std::string, int>> cases = {
      {"/relay/a/?url=" + encode("http://example.com/a.pdf"), 403},
      {"/relay/b/?url=" + encode("https://127.0.0.1:1/a.pdf"), 403},
      {"/relay/a/?url=" + encode("file:///etc/passwd"), 403},
      {"/relay/a/", 400},
      {"/relay/a/elsewhere?url=" + encode(doc_url(app.port(), "a.pdf")), 404},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    auto res = cli.Get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    // Readable by the page, so it sees the status rather than a CORS failure.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  auto preflight = cli.Options("/relay/a/?url=x");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST_F(RelayServerTest, EachRelayCanBeTakenDown) {
  options.relay_a_down = true;
  RunningApp app(options);
  httplib::Client cli("127.0.0.1", app.port());
  const std::string query = "?url=" + encode(doc_url(app.port(), "a.pdf"));
  auto a = cli.Get("/relay/a/" + query);
  auto b = cli.Get("/relay/b/" + query);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 502);
  EXPECT_EQ(a->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(b->status, 200);
  EXPECT_EQ(b->body, kPdf);
}

}  // namespace
}  // namespace vantir::services
