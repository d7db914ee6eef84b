// libFuzzer target: the services' request handling as a client reaches it.
// Each input is the raw bytes of one HTTP request, sent over a loopback
// socket to the whole services program running in this process (every route:
// the backend's SDK endpoints with JSON and multipart bodies and content
// ranges, the relays' and the PDF proxy's address checks, the functions, the
// stand-ins and the static site with its precompressed copies). The relays
// never reach a network: names resolve only through a fixed table and no
// connection leaves the process. ASan and UBSan report what goes wrong in
// any thread; an answer that is not HTTP, or a /v1 error that is not the
// SDK's error JSON, stops the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "lib/services_app.h"

namespace fs = std::filesystem;

namespace {

vantir::services::ServicesApp* app = nullptr;
int port = 0;

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// True when `reply` holds a whole answer with a Content-Length.
bool complete(const std::string& reply) {
  const auto head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const auto at = reply.find("Content-Length: ");
  if (at == std::string::npos || at > head_end) return false;
  return reply.size() - head_end - 4 >= std::strtoull(reply.c_str() + at + 16, nullptr, 10);
}

// The answer to `request`. A request the server waits on (a body shorter
// than announced) is ended by closing the sending side after a quiet 30 ms;
// a whole answer ends the exchange at once, so the server never sees a
// closed client while it answers.
std::string exchange(const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) __builtin_trap();
  timeval quiet{0, 30000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  bool ended = false;
  char buffer[16384];
  for (int waits = 0; waits < 150 && !complete(reply);) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      ++waits;
      if (!ended && reply.empty()) {
        ::shutdown(fd, SHUT_WR);
        ended = true;
      }
    }
  }
  ::close(fd);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/vantir-services-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  const fs::path dir = pattern;
  write_file(dir / "web/index.html", "<!doctype html><title>app</title>");
  write_file(dir / "web/index.html.br", "BR");
  write_file(dir / "web/_app/immutable/a.js", "export const a = 1;");
  write_file(dir / "web/_app/immutable/a.js.br", "BR");
  write_file(dir / "web/_app/immutable/a.js.gz", "GZ");
  write_file(dir / "docs/one.pdf", "%PDF-1.4 one");
  write_file(dir / "index/docs/manual.pdf", "%PDF-1.4 manual");
  write_file(dir / "index/index.json",
             R"({"documents":[{"file":"manual.pdf","title":"The Manual","pages":2,"size":15,)"
             R"("date":"2024-05-01","package":"m","text":"read the manual page"}]})");
  vantir::services::Options options;
  options.web_root = dir / "web";
  options.test_docs = dir / "docs";
  options.search_index = dir / "index";
  options.backend.data_dir = dir / "data";
  options.max_body_bytes = 1 << 20;
  // Never LibreOffice: the conversion answers a fixed text.
  options.word_conversion.forced_reply = "fixed";
  options.fetch.test_offline = true;
  options.fetch.test_hosts = {"local.test"};
  options.fetch.test_resolve = {{"example.com", {"93.184.216.34", "2606:2800:220:1::"}},
                                {"local.test", {"127.0.0.1"}},
                                {"inside.test", {"10.1.2.3", "::ffff:192.168.0.1"}}};
  options.fetch.timeout = std::chrono::milliseconds(500);
  app = new vantir::services::ServicesApp(options);
  if (!app->error().empty() || app->bind(0) < 0) std::abort();
  port = app->port();
  std::thread([] { app->run(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  const std::string reply = exchange(request);
  if (std::getenv("VANTIR_FUZZ_SHOW")) fprintf(stderr, "reply: %s\n", reply.c_str());
  if (reply.empty()) return 0;  // closed without an answer (malformed head)
  if (reply.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
  // An error of the backend carries the SDK's error JSON with its status.
  // (A request line the server cannot read, or a method it does not know,
  // is refused before any route sees the path.)
  const auto line_end = request.find(' ');
  const std::string method = request.substr(0, std::min(line_end, request.size()));
  const bool method_ok = method == "GET" || method == "POST" || method == "PUT" ||
                         method == "PATCH" || method == "DELETE" || method == "OPTIONS";
  const auto target_end =
      request.find(" HTTP/1.1\r\n", line_end == std::string::npos ? 0 : line_end);
  bool target_ok = method_ok && target_end != std::string::npos;
  for (size_t i = line_end + 1; target_ok && i < target_end; ++i) {
    target_ok = request[i] > 0x20 && request[i] < 0x7f;
  }
  const bool backend = target_ok && request.compare(line_end + 1, 4, "/v1/") == 0;
  const int status = std::atoi(reply.c_str() + 9);
  const auto body_at = reply.find("\r\n\r\n");
  // (Bodies the server compressed for the client are not looked into.)
  const std::string head = reply.substr(0, body_at);
  if (backend && status >= 400 && body_at != std::string::npos &&
      head.find("Transfer-Encoding: chunked") == std::string::npos &&
      head.find("Content-Encoding: ") == std::string::npos) {
    auto body = nlohmann::json::parse(reply.substr(body_at + 4), nullptr, false);
    if (!body.is_object() || body.value("code", 0) != status || !body.contains("type")) {
      fprintf(stderr, "not the SDK's error JSON:\n%s\n", reply.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
