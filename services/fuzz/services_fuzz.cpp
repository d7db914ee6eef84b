// libFuzzer target: the services' request handling as a client reaches it.
// Each input is the raw bytes of one or more HTTP requests on one
// connection, served in this thread by the same code that serves every
// accepted connection (request limits, parsing, dispatch to every route: the
// backend's SDK endpoints with JSON and multipart bodies and content ranges,
// the relays' and the PDF proxy's address checks, the functions, the
// stand-ins and the static site with its precompressed copies). The
// connection is one end of a socket pair: no client on a port (the server
// is bound but never accepts), no other thread, no waiting for an answer.
// The relays never reach a network: names resolve only through a fixed
// table and no connection leaves the process. ASan and
// UBSan report what goes wrong; the run stops on an answer that is not HTTP,
// a /v1 error that is not the SDK's error JSON, a server error nothing
// outside explains (500), more answers than a strict reading of the input
// holds requests (a request smuggled inside another's body), or a store
// whose records and files disagree after the input.
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/services_app.h"
#include "message_reading.h"

namespace fs = std::filesystem;

namespace {

vantir::services::ServicesApp* app = nullptr;
fs::path scratch;
// The port the seeds' Host and Origin headers name (the local services').
constexpr int kPort = 5173;

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Serves `request` on a fresh connection (a socket pair whose client side
// has sent everything and closed its sending half) and answers what the
// server wrote before it closed the connection.
std::string exchange(const std::string& request) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
  // Room for the whole request and answer: this one thread writes both.
  const int room = 8 << 20;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  if (::send(ends[0], request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    __builtin_trap();
  }
  ::shutdown(ends[0], SHUT_WR);
  app->serve_socket(ends[1], kPort);  // closes its end
  std::string reply;
  char buffer[65536];
  ssize_t n;
  while ((n = ::recv(ends[0], buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(ends[0]);
  return reply;
}

// The store's promises after any input: every finished upload's file is in
// place with its size, no unfinished upload has one, every file belongs to
// a finished upload, and every share names a finished upload. Checked for
// what the input could have changed, so a run costs the same however many
// uploads earlier inputs left: every change to an upload's record comes with
// a write, move or removal of its part or file (watched with inotify), and
// shares are only ever added (their rowids grow). The database stays open.
class StoreCheck {
 public:
  explicit StoreCheck(fs::path data) : data_(std::move(data)) {}

  // Starts watching; the data folder exists from here on.
  void begin() {
    fs::create_directories(data_ / "files");
    fs::create_directories(data_ / "parts");
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0) __builtin_trap();
    const uint32_t events = IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
    files_wd_ = inotify_add_watch(watch_, (data_ / "files").c_str(), events);
    parts_wd_ = inotify_add_watch(watch_, (data_ / "parts").c_str(), events);
    if (files_wd_ < 0 || parts_wd_ < 0) __builtin_trap();
  }

  void after_input() {
    if (!db_ && !open()) {
      drain(nullptr);
      return;  // no upload yet
    }
    std::set<std::string> ids;
    if (!drain(&ids)) {
      // Events were lost: every upload is looked at.
      ids.clear();
      Stmt all(db_, "SELECT id FROM files");
      while (all.step()) ids.insert(all.text(0));
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(data_ / "files", ec)) {
        ids.insert(entry.path().filename().string());
      }
    }
    for (const auto& id : ids) check_upload(id);
    Stmt shares(db_,
                "SELECT s.rowid, s.file_id, f.id IS NOT NULL AND f.received = f.size FROM shares s "
                "LEFT JOIN files f ON f.id = s.file_id WHERE s.rowid > ?1 ORDER BY s.rowid");
    sqlite3_bind_int64(shares.get(), 1, last_share_);
    while (shares.step()) {
      last_share_ = sqlite3_column_int64(shares.get(), 0);
      if (sqlite3_column_int(shares.get(), 2) != 1)
        fail("a share of no finished upload: " + shares.text(1));
    }
  }

 private:
  class Stmt {
   public:
    Stmt(sqlite3* db, const char* sql) {
      if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        fprintf(stderr, "store: %s\n", sqlite3_errmsg(db));
        __builtin_trap();
      }
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }
    bool step() { return sqlite3_step(stmt_) == SQLITE_ROW; }
    std::string text(int col) const {
      const auto* t = sqlite3_column_text(stmt_, col);
      return t ? reinterpret_cast<const char*>(t) : "";
    }

   private:
    sqlite3_stmt* stmt_ = nullptr;
  };

  [[noreturn]] static void fail(const std::string& why) {
    fprintf(stderr, "store: %s\n", why.c_str());
    __builtin_trap();
  }

  bool open() {
    const fs::path file = data_ / "backend.sqlite";
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    return true;
  }

  // Collects the names of the parts and files the input touched; false when
  // the queue overflowed.
  bool drain(std::set<std::string>* ids) {
    alignas(inotify_event) char buffer[64 * 1024];
    bool complete = true;
    for (;;) {
      const ssize_t n = ::read(watch_, buffer, sizeof buffer);
      if (n <= 0) return complete;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) complete = false;
        if (ids && event->len > 0) ids->insert(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void check_upload(const std::string& id) {
    Stmt row(db_, "SELECT size, received FROM files WHERE id = ?1");
    sqlite3_bind_text(row.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    const bool known = row.step();
    const bool finished =
        known && sqlite3_column_int64(row.get(), 0) == sqlite3_column_int64(row.get(), 1);
    std::error_code ec;
    const auto on_disk = fs::file_size(data_ / "files" / id, ec);
    if (finished && (ec || static_cast<int64_t>(on_disk) != sqlite3_column_int64(row.get(), 0)))
      fail("finished upload without its file: " + id);
    if (!finished && !ec) fail("a file without a finished upload: " + id);
  }

  fs::path data_;
  sqlite3* db_ = nullptr;
  int watch_ = -1, files_wd_ = -1, parts_wd_ = -1;
  sqlite3_int64 last_share_ = 0;
};

StoreCheck* store_check = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  // On a memory file system where there is one: the store's syncs then cost
  // nothing and leave the disk alone.
  const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  // A run that stops on a fault ends without its exit handlers: the folders
  // of runs whose process is gone are removed here.
  const std::string prefix = "vantir-services-fuzz-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string pid =
        name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
    if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
        !fs::exists("/proc/" + pid, ec)) {
      fs::remove_all(entry.path(), ec);
    }
  }
  std::string pattern = (base / (prefix + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) std::abort();
  const fs::path dir = pattern;
  scratch = dir;
  // The scratch folder goes with the run.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  });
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
  // An answer larger than the socket pair holds would wait on this very
  // thread: a short wait makes that a quick failure instead of a hang.
  options.limits.send_stall = std::chrono::milliseconds(2000);
  app = new vantir::services::ServicesApp(options);
  if (!app->error().empty()) std::abort();
  // Bound but never accepting: the library writes streamed bodies (files,
  // views) only while its server has a socket, and no client connects to it.
  if (app->bind(0) < 0) std::abort();
  store_check = new StoreCheck(dir / "data");
  store_check->begin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  const std::string reply = exchange(request);
  if (std::getenv("VANTIR_FUZZ_SHOW")) {
    fputs("reply: ", stderr);
    fwrite(reply.data(), 1, reply.size(), stderr);  // bodies may hold NUL
    fputc('\n', stderr);
  }
  store_check->after_input();
  if (reply.empty()) return 0;  // closed without an answer (malformed head)
  if (reply.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
  // Every answer, in order: none may be a server fault, and there may be no
  // more of them than a strict reading of the input finds requests (the one
  // it stops at, refused, included).
  const auto requests = vantir::fuzz::read_requests(request);
  const auto answers = vantir::fuzz::read_answers(reply, requests.methods);
  for (int status : answers.statuses) {
    if (status == 500 || status == 505 || status > 505 || status < 100) {
      fprintf(stderr, "a server fault (%d):\n%s\n", status, reply.c_str());
      __builtin_trap();
    }
  }
  const size_t allowed = requests.answers_allowed;
  if (answers.statuses.size() > allowed) {
    fprintf(stderr, "%zu answers to %zu requests:\n%s\n", answers.statuses.size(), allowed,
            reply.c_str());
    __builtin_trap();
  }
  // An error of the backend carries the SDK's error JSON with its status,
  // whatever the method. (Checked for the first answer, to a request line of
  // the plain form "METHOD /v1/... HTTP/1.1".)
  const auto line_end = request.find(' ');
  const auto target_end =
      request.find(" HTTP/1.1\r\n", line_end == std::string::npos ? 0 : line_end);
  bool target_ok = line_end != std::string::npos && line_end > 0 &&
                   target_end != std::string::npos && request.find('\n') > target_end;
  for (size_t i = 0; target_ok && i < line_end; ++i) {
    target_ok = request[i] > 0x20 && request[i] < 0x7f;
  }
  for (size_t i = line_end + 1; target_ok && i < target_end; ++i) {
    target_ok = request[i] > 0x20 && request[i] < 0x7f;
  }
  const bool backend = target_ok && request.compare(line_end + 1, 4, "/v1/") == 0;
  const int status = std::atoi(reply.c_str() + 9);
  const auto body_at = reply.find("\r\n\r\n");
  // (Bodies the server compressed for the client are not looked into.)
  const std::string head = reply.substr(0, body_at);
  const auto length_at = head.find("\r\nContent-Length: ");
  if (backend && status >= 400 && body_at != std::string::npos && length_at != std::string::npos &&
      request.compare(0, 5, "HEAD ") != 0 &&
      head.find("Transfer-Encoding: chunked") == std::string::npos &&
      head.find("Content-Encoding: ") == std::string::npos) {
    // The first answer's body: more answers may follow on the connection.
    const size_t length = std::strtoull(head.c_str() + length_at + 18, nullptr, 10);
    auto body = nlohmann::json::parse(reply.substr(body_at + 4, length), nullptr, false);
    if (!body.is_object() || body.value("code", 0) != status || !body.contains("type")) {
      fprintf(stderr, "not the SDK's error JSON:\n%s\n", reply.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
