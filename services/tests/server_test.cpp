// The services over real sockets: what a browser and the relays see.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vantir::services {
namespace {

using testing::raw_get;
using testing::status_of;
using testing::TempDir;

class ServerTest : public testing::ServingTest {
 protected:
  ServerTest() {
    // This page is 33 bytes long, a number the HEAD and range tests rely on; changing the text
    // means changing them.
    web.write("index.html", "<!doctype html><title>app</title>");
    web.write("_app/immutable/assets/pdf.worker.abc.mjs", "export const worker = 1;");
    // The length keeps the bytes after the zero in second place, so a file cut at a zero byte
    // would be noticed.
    web.write("pdfjs/cmaps/UniJIS-UTF16-H.bcmap", std::string("\xe0\x00\x01\x02\xff", 5));
    outside.write("secret.txt", "TOP-SECRET");
    // The link lies inside the root and its target outside, so a check of the request path alone
    // would find nothing wrong with /leak.txt.
    std::filesystem::create_symlink(outside.path() / "secret.txt", web.path() / "leak.txt");
    serve();
  }

  TempDir outside;
};

TEST_F(ServerTest, ServesFilesWithTypeLengthAndCaching) {
  auto cli = client();
  auto worker = cli.Get("/_app/immutable/assets/pdf.worker.abc.mjs");
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->status, 200);
  EXPECT_EQ(worker->body, "export const worker = 1;");
  EXPECT_EQ(worker->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(worker->get_header_value("Content-Length"), "24");
  // A year of caching without revalidation suits names under _app/immutable, where new content
  // comes under a new name. The index page keeps its name, so below it must be no-cache.
  EXPECT_EQ(worker->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  auto cmap = cli.Get("/pdfjs/cmaps/UniJIS-UTF16-H.bcmap");
  ASSERT_TRUE(cmap);
  EXPECT_EQ(cmap->body, std::string("\xe0\x00\x01\x02\xff", 5));
  // An extension without a known text type goes out as plain bytes, with no charset added.
  EXPECT_EQ(cmap->get_header_value("Content-Type"), "application/octet-stream");

  auto root = cli.Get("/");
  auto index = cli.Get("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(root->get_header_value("Cache-Control"), "no-cache");
}

TEST_F(ServerTest, HeadSendsLengthWithoutBody) {
  // Read from a raw socket because an HTTP client does not look for a body after HEAD and would
  // hide stray bytes.
  std::string reply = testing::raw_exchange(
      running->port(), "HEAD /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(reply), 200);
  // The length is that of the page a GET would send, though nothing follows the blank line.
  EXPECT_NE(reply.find("Content-Length: 33\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "");
}

TEST_F(ServerTest, RangesInsideAndOutsideTheFile) {
  auto cli = client();
  // Both ends of a range are included: 0-8 is nine bytes.
  auto part = cli.Get("/index.html", {{"Range", "bytes=0-8"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "<!doctype");
  // The range starts past the end of the 33 bytes, so nothing can be sent, and the reply names the
  // full size in place of a range.
  auto past = cli.Get("/index.html", {{"Range", "bytes=500-600"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */33");
  // Reading the value looks at one header and would miss a second copy, so the count is checked
  // too.
  EXPECT_EQ(past->get_header_value_count("Content-Range"), 1u);
}

// Files that are not hashed are revalidated on every visit: a revisit that
// still holds them gets 304 without the body.
TEST_F(ServerTest, RevisitsOfUnchangedFilesGetNoBody) {
  auto cli = client();
  auto first = cli.Get("/index.html");
  ASSERT_TRUE(first);
  const std::string tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  // The tag as given, its weak form, the tag second in a list, and the star that matches whatever
  // exists. All must count as still held.
  for (const std::string held : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
    auto again = cli.Get("/index.html", {{"If-None-Match", held}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304) << held;
    EXPECT_EQ(again->body, "") << held;
    // The 304 repeats the tag and caching rule, so the browser's copy stays under the same terms.
    EXPECT_EQ(again->get_header_value("ETag"), tag);
    EXPECT_EQ(again->get_header_value("Cache-Control"), "no-cache");
  }
  auto stale = cli.Get("/index.html", {{"If-None-Match", "\"other\""}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, first->body);
  // A changed file is a new representation.
  web.write("index.html", "<!doctype html><title>app 2</title>");
  auto changed = cli.Get("/index.html", {{"If-None-Match", tag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, "<!doctype html><title>app 2</title>");
  EXPECT_NE(changed->get_header_value("ETag"), tag);
}

TEST_F(ServerTest, RoutesFallBackAndMissingAssetsDoNot) {
  auto cli = client();
  // The document's link is one encoded segment. It ends in .pdf, but it is a page of the app and
  // gets index.html.
  auto route = cli.Get("/pdf/http%3A%2F%2F127.0.0.1%3A9%2Fa.pdf");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->status, 200);
  EXPECT_EQ(route->body, "<!doctype html><title>app</title>");
  EXPECT_EQ(route->get_header_value("Content-Type"), "text/html; charset=utf-8");

  // A missing chunk must not fall back: the browser would receive HTML with a 200 where it expects
  // a script.
  auto missing = cli.Get("/_app/immutable/chunks/gone.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  // The Accept header asks for a page, so a path that looks like a file is treated as a
  // navigation.
  auto navigation = cli.Get("/pdf/doc.pdf", {{"Accept", "text/html,*/*;q=0.8"}});
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->status, 200);

  auto post = cli.Post("/index.html", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

// Targets are sent byte for byte, as a hostile client would.
// The home page's cards link to the web deployment's download paths; served
// here, they lead on to the downloads page (the extension's own page when the
// settings name one), never to a 404.
TEST(DownloadPaths, LeadToTheDownloadsOrTheExtensionPage) {
  // Besides no setting and a good one, these are values that must not reach the Location header: a
  // script link, a link to another host without a scheme, and one whose line break would add a
  // header of its own.
  for (const std::string extension : {"", "https://extensions.example/vantirpdf", "javascript:x",
                                      "//evil.example", "/ok\r\nSet-Cookie: a=b"}) {
    TempDir web;
    web.write("index.html", "<!doctype html>app");
    Options options;
    options.web_root = web.path();
    options.backend.extension_url = extension;
    // A new app for each value, since the setting is handed over when the app is built.
    testing::RunningApp app(options);
    auto cli = app.client();
    // Of these values just the https one may be used; with the others the extension path leads to
    // the downloads page.
    const bool usable = extension.rfind("https://", 0) == 0;
    for (const auto& [path, location] :
         {std::pair<std::string, std::string>{"/download-for-windows", "/downloads"},
          {"/download-for-mac", "/downloads"},
          {"/download-browser-extension", usable ? extension : "/downloads"}}) {
      auto res = cli.Get(path);
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 302) << path << " with " << extension;
      EXPECT_EQ(res->get_header_value("Location"), location) << path << " with " << extension;
    }
    // The redirects match the whole path. A deeper one is neither redirected nor answered with
    // index.html, as other unknown routes are.
    auto deeper = cli.Get("/download-for-mac/x");
    ASSERT_TRUE(deeper);
    EXPECT_EQ(deeper->status, 404);
  }
}

TEST_F(ServerTest, NoWayOutOfTheRoot) {
  // Climbing out is 403, whether the dots are plain or encoded: /a/../../secret.txt goes down one
  // level and up two. Targets with a zero byte, a raw backslash or a broken escape are malformed
  // and get 400 before any question of where they lead.
  const std::vector<std::pair<std::string, int>> cases = {
      {"/../secret.txt", 403},
      {"/%2e%2e/secret.txt", 403},
      {"/%2E%2E/%2E%2E/etc/passwd", 403},
      {"/a/../../secret.txt", 403},
      {"/..%2Fsecret.txt", 200},  // one segment: a route, answered with index.html
      {"/..%5Csecret.txt", 200},  // likewise
      {"/index.html%00.txt", 400},
      {"/%00", 400},
      {"/a\\..\\secret.txt", 400},
      {"/leak.txt", 403},  // symlink out of the root
      {"/%ZZ", 400},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    // Sent raw, as a client library might tidy or re-encode the path before it reaches the server.
    std::string reply = raw_get(running->port(), target);
    EXPECT_EQ(status_of(reply), status) << reply;
    // Checked for every status, since a refusal must not carry the file's content either.
    EXPECT_EQ(reply.find("TOP-SECRET"), std::string::npos);
    // A 200 is acceptable here solely as the app's page, which shows that the target was taken for
    // a route.
    if (status == 200) EXPECT_NE(reply.find("<title>app</title>"), std::string::npos);
  }
}

// The build's brotli and gzip copies go to browsers that accept them. The
// copies here hold markers, so the test sees which file was sent.
TEST(StaticCompression, TheAcceptedPrecompressedCopyIsSent) {
  TempDir web;
  web.write("index.html", "<!doctype html>");
  web.write("index.html.br", "BR-INDEX");
  web.write("index.html.gz", "GZ-INDEX");
  web.write("_app/immutable/chunks/a1.js", "export const a = 1;");
  web.write("_app/immutable/chunks/a1.js.br", "BR-A1");
  web.write("_app/immutable/chunks/a1.js.gz", "GZ-A1");
  // There is no brotli copy of this one, so a browser that accepts both must get gzip.
  web.write("only-gz.css", "body{}");
  web.write("only-gz.css.gz", "GZ-CSS");
  web.write("logo.png", "PNG");
  Options options;
  options.web_root = web.path();
  testing::RunningApp running(options);
  struct Case {
    std::string target, accept, range;
    std::string body, encoding, type;
    bool vary;
  };
  const std::string js = "text/javascript; charset=utf-8";
  // With both accepted, brotli wins. A q of 0 rules a coding out, and names match in either case,
  // so "gzip;q=0, BR;q=0.5" selects brotli. A range is cut from the plain file: bytes=0-5 gives
  // "export". Vary is due wherever copies exist, even when the plain file is sent, so that a cache
  // does not hand one browser's coding to another; logo.png has no copies and no Vary.
  const std::vector<Case> cases = {
      {"/_app/immutable/chunks/a1.js", "gzip, deflate, br, zstd", "", "BR-A1", "br", js, true},
      {"/_app/immutable/chunks/a1.js", "gzip", "", "GZ-A1", "gzip", js, true},
      {"/_app/immutable/chunks/a1.js", "br;q=0, gzip", "", "GZ-A1", "gzip", js, true},
      {"/_app/immutable/chunks/a1.js", "gzip;q=0, BR;q=0.5", "", "BR-A1", "br", js, true},
      {"/_app/immutable/chunks/a1.js", "*", "", "BR-A1", "br", js, true},
      {"/_app/immutable/chunks/a1.js", "identity", "", "export const a = 1;", "", js, true},
      {"/_app/immutable/chunks/a1.js", "", "", "export const a = 1;", "", js, true},
      {"/_app/immutable/chunks/a1.js", "br;q=0, gzip;q=0.0", "", "export const a = 1;", "", js,
       true},
      {"/_app/immutable/chunks/a1.js", "br", "bytes=0-5", "export", "", js, true},
      {"/only-gz.css", "br, gzip", "", "GZ-CSS", "gzip", "text/css; charset=utf-8", true},
      {"/logo.png", "br, gzip", "", "PNG", "", "image/png", false},
      {"/", "br", "", "BR-INDEX", "br", "text/html; charset=utf-8", true},
      {"/some/route", "gzip", "", "GZ-INDEX", "gzip", "text/html; charset=utf-8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " / " + c.accept + " / " + c.range);
    std::string headers;
    // An empty field means that the header is left out, not sent empty.
    if (!c.accept.empty()) headers += "Accept-Encoding: " + c.accept + "\r\n";
    if (!c.range.empty()) headers += "Range: " + c.range + "\r\n";
    // The markers are not valid brotli or gzip, so a client that decodes bodies could not read
    // them; the raw reply shows them as sent.
    const std::string reply = raw_get(running.port(), c.target, headers);
    const auto split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << reply;
    const std::string head = reply.substr(0, split);
    EXPECT_EQ(reply.substr(split + 4), c.body);
    // Compares two truths, so it fails both when the header is missing and when it is sent with a
    // plain file.
    EXPECT_EQ(head.find("Content-Encoding: ") != std::string::npos, !c.encoding.empty()) << head;
    if (!c.encoding.empty()) {
      EXPECT_NE(head.find("Content-Encoding: " + c.encoding + "\r\n"), std::string::npos) << head;
    }
    // The type is that of the requested file, never of its .br or .gz copy.
    EXPECT_NE(head.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Vary: Accept-Encoding") != std::string::npos, c.vary) << head;
    if (c.target.rfind("/_app/immutable/", 0) == 0) {
      EXPECT_NE(head.find("Cache-Control: public, max-age=31536000, immutable"), std::string::npos);
    }
  }
}

// 300 half-open connections once took all 256 threads: a plain request then
// waited about 30 s for one of them to time out.
TEST_F(ServerTest, IdleAndHalfSentConnectionsDoNotHoldUpOthers) {
  std::vector<int> idle, half_sent;
  // Alternates 200 silent connections with 200 that stop in the middle of a header, more in total
  // than the 256 threads named above.
  for (int i = 0; i < 400; ++i) {
    int fd = testing::connect_loopback(running->port());
    ASSERT_GE(fd, 0);
    if (i % 2) {
      const std::string part = "GET /index.html HTTP/1.1\r\nHost: 127";
      ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      half_sent.push_back(fd);
    } else {
      idle.push_back(fd);
    }
  }
  // Gives the server time to take up the connections, so the request below really competes with
  // them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httplib::Client cli("127.0.0.1", running->port());
  cli.set_connection_timeout(5);
  cli.set_read_timeout(5);
  const auto start = std::chrono::steady_clock::now();
  auto res = cli.Get("/index.html");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res) << "no answer within 5 s";
  EXPECT_EQ(res->status, 200);
  // Far below the 30 s that a wait for one of the others would cost.
  EXPECT_LT(waited, std::chrono::seconds(2));

  // The server ends them itself: idle ones after the wait for a first
  // request, half-sent ones after the head's time limit.
  auto closed_by_server = [](int fd, int within_seconds) {
    timeval tv{within_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[1024];
    ssize_t n;
    // Skips anything sent before the close, such as an error reply. A result of 0 is the server's
    // close; if the time runs out first, recv gives -1 and the check fails.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    }
    return n == 0;
  };
  const RequestLimits limits;
  // The socket timeout takes whole seconds, so the limit is rounded up, not cut off, and 5 s of
  // slack are added.
  EXPECT_TRUE(closed_by_server(
      idle.front(),
      static_cast<int>(std::chrono::ceil<std::chrono::seconds>(limits.first_request).count()) + 5));
  EXPECT_TRUE(closed_by_server(half_sent.front(), 15));
  // One connection of each kind is awaited above; the test closes its own end of them all here.
  for (int fd : idle) ::close(fd);
  for (int fd : half_sent) ::close(fd);
}

// The program itself: the address line, then a clean exit on SIGTERM.
TEST(ServicesProgram, PrintsAddressAndStopsOnSigterm) {
  TempDir web;
  web.write("index.html", "hello");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's standard output becomes the pipe; both original ends are then closed, as the
    // copy is enough.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::string root = web.path().string();
    // Port 0 lets the system choose a free port, which the test then learns from the printed line.
    execl(VANTIR_SERVICES_BIN, VANTIR_SERVICES_BIN, "--web-root", root.c_str(), "--port", "0",
          static_cast<char*>(nullptr));
    // Reached if the program could not be started. It leaves at once, so the child does not run on
    // through the remaining tests.
    _exit(127);
  }
  // While the parent held a writing end, the pipe would never reach its end and the last fgets
  // would block.
  close(out[1]);
  FILE* stream = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
  int port = 0;
  ASSERT_EQ(sscanf(line, "listening on http://127.0.0.1:%d\n", &port), 1) << line;
  EXPECT_GT(port, 0);

  httplib::Client cli("127.0.0.1", port);
  // A path with no file behind it gets index.html, which shows that the program uses the given
  // root.
  auto res = cli.Get("/anything");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello");

  auto start = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting first means that the program has ended, so the read below meets the end of the pipe or
  // a line too many.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Exactly one line on standard output.
  EXPECT_EQ(fgets(line, sizeof line, stream), nullptr);
  // Also closes out[0], which the stream took over.
  fclose(stream);
}

TEST(ServicesProgram, RefusesBadCommandLines) {
  // No root, a root that does not exist, a port above 65535, and an unknown option after an
  // otherwise good line.
  for (const char* args : {"--port 0", "--web-root /nonexistent-vantir --port 0",
                           "--web-root . --port 99999", "--web-root . --port 0 --bogus"}) {
    std::string command = std::string(VANTIR_SERVICES_BIN) + " " + args + " >/dev/null 2>&1";
    // system() returns when the program ends, so a line accepted by mistake would leave it serving
    // and the test hanging here.
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << args;
  }
}

}  // namespace
}  // namespace vantir::services
