// The CORS relays and the PDF proxy against the running services: what each
// kind of target gets. A small stand-in network lets "public" names resolve
// to a public address whose connections land on a local upstream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "lib/encoding/base64.h"
#include "lib/fetch/public_fetch.h"
#include "test_support.h"

namespace vantir::services {
namespace {

using testing::RunningApp;
using testing::TempDir;

// The length is given because the text has a zero byte right after its first line; built from the
// pointer alone, the string would end there. The zero and 0xff bytes also show up any step that
// treats a body as text.
const std::string kPdf = std::string("%PDF-1.4\n\x00\x01\x02\xff binary\n%%EOF\n", 28);
// Passed to the fetch as max_bytes, so the upstream's two oversized bodies are sized from it and
// stay too large if it changes.
constexpr size_t kCap = 64 * 1024;

// Makes a whole link fit into one path segment or query value. A redirect row passes through here
// twice on its way to a relay: the inner link for /to/, then the finished link for ?url=.
std::string encode(const std::string& s) { return httplib::detail::encode_query_param(s); }

TEST(PublicAddress, OnlyGlobalUnicastCounts) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"2606:4700:4700::1111", true},
      {"2a00:1450:4001:82a::200e", true},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"100.64.0.1", false},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"169.254.169.254", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"192.0.2.10", false},
      {"198.18.0.1", false},
      {"224.0.0.251", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::127.0.0.1", false},
      {"64:ff9b::192.168.0.1", false},
      {"64:ff9b::8.8.8.8", true},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"2001::1", false},
      {"2002:c0a8:0101::1", false},
      {"2002:0808:0808::1", true},
  };
  for (const auto& [text, expected] : cases) {
    auto address = parse_ip(text);
    // Stops before the dereference below, so a text that does not parse fails here with its name.
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(is_public_address(*address), expected) << text;
  }
}

// The local upstream behind every name of the stand-in network.
class Upstream {
 public:
  // Routes are registered before the thread starts to listen. The thread starts in the body, when
  // all members exist, including stopping_, which is declared after it and read by /slow.
  Upstream() {
    server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPdf, "application/pdf");
    });
    // One byte over the cap, with a Content-Length that already tells the fetch so.
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kCap + 1, 'x'), "application/pdf");
    });
    // Chunked, so no length is announced and the excess shows only by counting what arrives.
    // Pieces of 4,096 bytes go out while the offset is at most 131,072, which makes 33 pieces or
    // 135,168 bytes if the reader takes them all.
    server_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/pdf",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         if (offset > 2 * kCap) {
                                           sink.done();
                                           return true;
                                         }
                                         std::string piece(4096, 'y');
                                         return sink.write(piece.data(), piece.size());
                                       });
    });
    // Echoes the Host header, so a test can read what the fetch sent.
    server_.Get("/host", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Host"), "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Silent until well past the fetch timeout, or until the test ends.
      for (int i = 0; i < 100 && !stopping_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      res.set_content(kPdf, "application/pdf");
    });
    // The redirect's target travels in the path, so each row of the table can name its own without
    // a new route.
    server_.Get(R"(/to/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(httplib::detail::decode_url(req.matches[1].str(), false));
    });
    // Binding happens here rather than on the thread, so the port is known once the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Upstream() {
    // Set before stop() and join(): a /slow handler looks at it every 100 ms, and without it the
    // join could wait for the rest of its 10 s.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
};

class FetchTargetsTest : public ::testing::Test {
 protected:
  FetchTargetsTest() {
    options.web_root = web.path();
    options.fetch.test_hosts = {"docs.test"};
    options.fetch.max_bytes = kCap;
    // Long enough for every other row on a loaded machine (a TLS handshake
    // with a plain server must fail as such, not time out).
    options.fetch.timeout = std::chrono::milliseconds(4000);
    // mixed.test lists its public address first, so a check that stopped at the first address
    // would let it through.
    options.fetch.test_resolve = {
        {"public.test", {"93.184.216.34"}},
        {"mixed.test", {"93.184.216.34", "10.0.0.1"}},
        {"inside.test", {"192.168.0.10"}},
        {"docs.test", {"127.0.0.1"}},
    };
    options.fetch.test_connect = {{"93.184.216.34", "127.0.0.1"}};
  }
  // The upstream's port differs from run to run, so links to it are built here and not written
  // out.
  std::string at(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(up.port()) + path;
  }

  Upstream up;
  TempDir web;
  Options options;
};

TEST_F(FetchTargetsTest, EachTargetGetsWhatThePolicySays) {
  RunningApp app(options);
  auto cli = app.client();
  // Well above the fetch timeout of 4 s, so the silent target comes back as a 504 and not as a
  // client that gave up.
  cli.set_read_timeout(20, 0);
  const std::string p = std::to_string(up.port());
  struct Case {
    std::string what;
    std::string url;
    int proxy;  // status of /api/proxy-pdf
    int relay;  // status of /relay/a/ (the target's own status when fetched)
  };
  // The two columns differ in one row: a target's 404 passes through the relay as it is, while the
  // proxy reports 502. Loopback is also spelled in ways that a comparison of text would miss:
  // 127.1, 0x7f.0.0.1, and 2130706433, which is 127 * 16777216 + 1. Redirect rows begin at an
  // accepted host, so a 403 there shows that the next hop is judged as well.
  const std::vector<Case> cases = {
      {"public host", at("public.test", "/file"), 200, 200},
      {"public host, redirect to a public host",
       at("public.test", "/to/" + encode(at("public.test", "/file"))), 200, 200},
      {"public host, redirect to an allowed test host",
       at("public.test", "/to/" + encode(at("docs.test", "/file"))), 200, 200},
      {"public host, redirect into a private range",
       at("public.test", "/to/" + encode("http://10.0.0.5:" + p + "/file")), 403, 403},
      {"public host, redirect to loopback",
       at("public.test", "/to/" + encode(at("127.0.0.1", "/file"))), 403, 403},
      {"public host, redirect to a name of a private range",
       at("public.test", "/to/" + encode(at("inside.test", "/file"))), 403, 403},
      {"public host, redirect to file:", at("public.test", "/to/" + encode("file:///etc/passwd")),
       403, 403},
      {"public host answering 404", at("public.test", "/missing"), 502, 404},
      {"oversized body", at("public.test", "/big"), 413, 413},
      {"oversized body without a length", at("public.test", "/big-chunked"), 413, 413},
      {"silent past the timeout", at("public.test", "/slow"), 504, 504},
      {"https to a host that speaks no TLS", "https://public.test:" + p + "/file", 502, 502},
      {"allowed test host", at("docs.test", "/file"), 200, 200},
      {"name resolving to public and private", at("mixed.test", "/file"), 403, 403},
      {"name resolving to a private range", at("inside.test", "/file"), 403, 403},
      {"loopback", at("127.0.0.1", "/file"), 403, 403},
      {"localhost", at("localhost", "/file"), 403, 403},
      {"loopback, short form", at("127.1", "/file"), 403, 403},
      {"loopback, hex form", at("0x7f.0.0.1", "/file"), 403, 403},
      {"loopback, one number", at("2130706433", "/file"), 403, 403},
      {"10/8", "http://10.0.0.1/a.pdf", 403, 403},
      {"172.16/12", "http://172.16.5.4/a.pdf", 403, 403},
      {"192.168/16", "http://192.168.1.1/a.pdf", 403, 403},
      {"shared address space", "http://100.64.0.1/a.pdf", 403, 403},
      {"link-local (metadata)", "http://169.254.169.254/latest", 403, 403},
      {"unspecified", "http://0.0.0.0:" + p + "/file", 403, 403},
      {"IPv6 loopback", "http://[::1]:" + p + "/file", 403, 403},
      {"IPv6 unspecified", "http://[::]:" + p + "/file", 403, 403},
      {"IPv4-mapped loopback", "http://[::ffff:127.0.0.1]:" + p + "/file", 403, 403},
      {"IPv4-mapped loopback, hex", "http://[::ffff:7f00:1]:" + p + "/file", 403, 403},
      {"unique local", "http://[fc00::1]/a.pdf", 403, 403},
      {"unique local fd", "http://[fd12:3456::1]/a.pdf", 403, 403},
      {"IPv6 link-local", "http://[fe80::1]/a.pdf", 403, 403},
      {"credentials in the link", "http://user:pw@public.test:" + p + "/file", 403, 403},
      {"ftp", "ftp://public.test/a.pdf", 403, 403},
      {"file", "file:///etc/passwd", 403, 403},
      {"gopher", "gopher://public.test/a", 403, 403},
      {"not a link", "not a link", 400, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.url);
    auto proxied =
        cli.Post("/api/proxy-pdf", nlohmann::json{{"url", c.url}}.dump(), "application/json");
    ASSERT_TRUE(proxied);
    EXPECT_EQ(proxied->status, c.proxy);
    // With exceptions off, a body that is not JSON parses to a discarded value, and the next line
    // reports it instead of the test ending in a throw.
    auto answer = nlohmann::json::parse(proxied->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << proxied->body;
    if (c.proxy == 200) {
      EXPECT_EQ(answer["success"], true);
      // JSON strings cannot carry the PDF's raw 0xff byte, so the proxy sends the file as base64;
      // the relay below returns the bytes themselves.
      EXPECT_EQ(answer["data"], encode_base64(kPdf));
    } else {
      EXPECT_EQ(answer["success"], false);
      EXPECT_FALSE(answer.value("error", "").empty());
    }
    // The words must say timeout too, not just the status.
    if (c.proxy == 504) EXPECT_NE(answer.value("error", "").find("timeout"), std::string::npos);

    auto relayed = cli.Get("/relay/a/?url=" + encode(c.url));
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->status, c.relay);
    // Checked before looking at the status, so refusals and failed fetches must carry it as well.
    EXPECT_EQ(relayed->get_header_value("Access-Control-Allow-Origin"), "*");
    if (c.relay == 200) {
      EXPECT_EQ(relayed->body, kPdf);
      EXPECT_EQ(relayed->get_header_value("Content-Type"), "application/pdf");
    }
  }
}

TEST_F(FetchTargetsTest, SendsTheLinksNameAsHost) {
  RunningApp app(options);
  auto cli = app.client();
  auto res = cli.Get("/relay/b/raw?url=" + encode(at("public.test", "/host")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "public.test:" + std::to_string(up.port()));
}

TEST_F(FetchTargetsTest, ProxyRefusesRequestsWithoutALink) {
  RunningApp app(options);
  auto cli = app.client();
  // In turn: no body, no url, no object, a url that is not a string, an empty one, and text that
  // is not JSON. Each is the caller's mistake, hence 400 and not the 403 of a refused target.
  for (const std::string body : {"", "{}", "[]", R"({"url": 5})", R"({"url": ""})", "nonsense"}) {
    SCOPED_TRACE(body);
    auto res = cli.Post("/api/proxy-pdf", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  auto get = cli.Get("/api/proxy-pdf");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

TEST_F(FetchTargetsTest, RelayRequestsThatAreNotRelaysAndRelaysTakenDown) {
  // Set before the app is built from these options.
  options.relay_a_down = true;
  RunningApp app(options);
  auto cli = app.client();
  const std::string query = "?url=" + encode(at("docs.test", "/file"));
  // The first two rows send the same fetchable link, so the 502 comes from the switch alone and
  // relay b is unaffected. Without a link the answer is 400; an unknown path below the relay is
  // 404 even with a good link.
  const std::vector<std::pair<std::string, int>> cases = {
      {"/relay/a/" + query, 502},
      {"/relay/b/" + query, 200},
      {"/relay/b/", 400},
      {"/relay/b/elsewhere" + query, 404},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    auto res = cli.Get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    // Readable by the page, so it sees the status rather than a CORS failure.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  // The preflight succeeds although relay a is down and x is no link: neither matters until the
  // real request.
  auto preflight = cli.Options("/relay/a/?url=x");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
}

}  // namespace
}  // namespace vantir::services
