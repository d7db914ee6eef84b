/*
 * Runs libmicrohttpd with one polling thread and a pool of workers, and turns its callbacks into
 * Request and Response. An Exchange is made when the request line is read, filled by repeated
 * calls of on_request and deleted in completed. answer judges the head, gathers the body, then
 * suspends the connection while a worker runs the handler; once resumed, the connection comes back
 * to answer, which queues the response. Bodies in flight draw on one shared budget. run needs a
 * bind that succeeded, while serve_socket works without one.
 */
#include "mhd_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "connection_pool.h"
#include "router.h"

namespace vantir::services {
namespace {

using Clock = std::chrono::steady_clock;

// After a large body the allocator's freed pages go back to the system:
// glibc keeps them in its arenas otherwise.
constexpr size_t kTrimAfterBytes = size_t{4} << 20;
// Connections open at once at most (idle ones cost no thread).
constexpr unsigned kMaxConnections = 8192;

// Rounds up and keeps at least 1, since the library takes a timeout of 0 as none at all: 1500 ms
// becomes 2, 0 ms becomes 1.
unsigned seconds_of(std::chrono::milliseconds ms) {
  return static_cast<unsigned>(
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(ms).count()));
}

// The time `bytes` may take at `rate` bytes a second. Whole seconds and the remainder are worked
// out apart so that bytes * 1000 is not formed and cannot overflow: 2500 bytes at 1000 give 2000 +
// 500 ms. A rate of 0 sets no minimum, hence the year.
std::chrono::milliseconds allowance(size_t bytes, size_t rate) {
  if (rate == 0) return std::chrono::hours(24 * 365);
  return std::chrono::milliseconds(
      static_cast<long long>(bytes / rate * 1000 + bytes % rate * 1000 / rate));
}

// The ranges of a Range header ("bytes=0-99,-20"); empty when it is not one.
std::vector<ByteRange> parse_ranges(const std::string& value) {
  // One malformed item voids the whole header: "bytes=0-99,x" gives no ranges, while
  // "bytes=0-99,-20" gives {0, 99} and {-1, 20}.
  std::vector<ByteRange> out;
  if (value.rfind("bytes=", 0) != 0) return out;
  size_t at = 6;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    std::string item = value.substr(at, comma - at);
    at = comma + 1;
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    const auto dash = item.find('-');
    if (dash == std::string::npos) return {};
    const std::string first = item.substr(0, dash), last = item.substr(dash + 1);
    // -1 marks an open side, -2 text that is no number. At most 18 digits keep stoll within its
    // range.
    auto number = [](const std::string& text) -> ssize_t {
      if (text.empty()) return -1;
      if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -2;
      return static_cast<ssize_t>(std::stoll(text));
    };
    const ssize_t a = number(first), b = number(last);
    if (a == -2 || b == -2 || (a == -1 && b == -1)) return {};
    out.emplace_back(a, b);
  }
  return out;
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Two lengths, a length beside a transfer coding, a name that is no token,
// a control character in a value.
bool ambiguous_head(const Request& req) {
  std::string length;
  for (const auto& [name, value] : req.headers) {
    if (name.empty()) return true;
    for (unsigned char c : name) {
      if (!is_token_char(c)) return true;
    }
    // Read as unsigned, bytes from 0x80 up pass; as signed chars they would be negative and count
    // as control characters.
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    }
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      // Repeats (in one line or several) must agree.
      size_t at = 0;
      // "5, 5" and "05, 5" agree because the numbers are compared; "5, 6" does not. An empty item,
      // as in "5,", is refused as well. `length` outlives the header line, so a second
      // Content-Length is held against the first.
      while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        std::string item = value.substr(at, comma - at);
        at = comma + 1;
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty() || item.size() > 18 ||
            item.find_first_not_of("0123456789") != std::string::npos ||
            (!length.empty() && std::stoull(item) != std::stoull(length))) {
          return true;
        }
        length = item;
      }
    }
  }
  return !length.empty() && req.has_header("Transfer-Encoding");
}

// Fills the library's buffer and puts what does not fit into `spill`, so a provider may write in
// pieces of its own size. With room for 10 bytes and 8 used, a write of 5 puts 2 in the buffer and
// 3 in the spill.
class BufferSink final : public DataSink {
 public:
  BufferSink(char* buf, size_t room, std::string& spill) : buf_(buf), room_(room), spill_(spill) {}
  bool write(const char* data, size_t size) override {
    const size_t n = std::min(size, room_ - used_);
    std::memcpy(buf_ + used_, data, n);
    used_ += n;
    spill_.append(data + n, size - n);
    return true;
  }
  size_t used() const { return used_; }

 private:
  char* buf_;
  size_t room_;
  size_t used_ = 0;
  std::string& spill_;
};

// A streamed answer as the library pulls it.
struct Stream {
  ContentProvider provider;
  size_t offset = 0;  // of the first byte sent, within what the provider serves
  size_t length = 0;
  std::string spill;  // bytes handed out beyond what the last pull took
  uint64_t spilled_at = 0;
};

// The library's reader callback: `pos` counts from the first byte sent, and the result is the
// number of bytes put in `buf`. Leftovers of the previous pull go out before the provider is asked
// again. If a provider writes 250 bytes into a buffer of 100, 150 spill with spilled_at 100; the
// next pull of 100 leaves 50 and moves spilled_at to 200.
ssize_t pull(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* s = static_cast<Stream*>(cls);
  if (pos >= s->length) return MHD_CONTENT_READER_END_OF_STREAM;
  if (!s->spill.empty() && s->spilled_at == pos) {
    const size_t n = std::min(max, s->spill.size());
    std::memcpy(buf, s->spill.data(), n);
    s->spill.erase(0, n);
    s->spilled_at += n;
    return static_cast<ssize_t>(n);
  }
  s->spill.clear();
  std::string spill;
  BufferSink sink(buf, max, spill);
  // At 900 of 1000 bytes the provider is asked for the last 100 only. Adding `offset` moves the
  // request into the cut range: a range from 500 starts asking at 500.
  const size_t want = std::min<uint64_t>(max, s->length - pos);
  // The length has been announced already, so a provider that fails or yields nothing can only end
  // the transfer as an error.
  if (!s->provider(s->offset + pos, want, sink) || sink.used() == 0) {
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  s->spill = std::move(spill);
  s->spilled_at = pos + sink.used();
  return static_cast<ssize_t>(sink.used());
}

void free_stream(void* cls) { delete static_cast<Stream*>(cls); }

}  // namespace

// What one request carries from callback to callback through con_cls. uri_log makes it and
// completed deletes it. While the connection is suspended the worker alone uses it, so its fields
// have no lock.
struct MhdServer::Exchange {
  MhdServer* server = nullptr;
  Request req;
  Response res;
  bool started = false;
  bool ready = false;    // answered by a worker
  int refused = 0;       // answered before the body was read whole
  bool cut_off = false;  // the body failed its rate: the connection ends
  size_t reserved = 0;   // of the shared budget
  size_t body_limit = SIZE_MAX;
  bool length_known = false;
  Clock::time_point body_start;

  // Gives the reservation back however the exchange ends: answered, refused or cut off.
  ~Exchange() {
    if (reserved && server->budget_) server->budget_->give(reserved);
  }
};

// The state of one form parse. `part` points into the multimap, whose elements stay in place as
// more are added.
struct Form {
  FormParts* files;
  std::string key;
  FormPart* part = nullptr;
};

struct MhdCallbacks {
  // Gets the target before the library splits or decodes it; the body limit and the routes work on
  // this raw form. The returned exchange is the first *con_cls that on_request sees.
  static void* uri_log(void* cls, const char* uri, MHD_Connection*) {
    auto* ex = new MhdServer::Exchange;
    ex->server = static_cast<MhdServer*>(cls);
    ex->req.target = uri ? uri : "";
    return ex;
  }

  static void completed(void* cls, MHD_Connection* connection, void** con_cls,
                        MHD_RequestTerminationCode) {
    auto* server = static_cast<MhdServer*>(cls);
    auto* ex = static_cast<MhdServer::Exchange*>(*con_cls);
    *con_cls = nullptr;
    if (!ex) return;
    // The size is read before the delete and the trim runs after it, since the body's memory is
    // not free to go back until then.
    const bool large = ex->req.body.size() >= kTrimAfterBytes;
    delete ex;
    if (large) ::malloc_trim(0);
    // Between requests a connection is kept for the named idle time and a
    // grace for a late client.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                              seconds_of(server->limits_.idle + server->limits_.idle_grace));
  }

  static void notify(void* cls, MHD_Connection* connection, void**,
                     MHD_ConnectionNotificationCode code) {
    if (code != MHD_CONNECTION_NOTIFY_CLOSED) return;
    auto* server = static_cast<MhdServer*>(cls);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    std::lock_guard lock(server->mutex_);
    closed().insert(info->connect_fd);
    server->stopped_cv_.notify_all();
  }

  // Descriptors reported closed; serve_socket waits for its own to appear. Each use here holds the
  // server's mutex_.
  static std::set<int>& closed() {
    static std::set<int> fds;
    return fds;
  }

  static int collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->headers.emplace(key, value ? value : "");
    return MHD_YES;
  }
  static int collect_param(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->params.emplace(key, value ? value : "");
    return MHD_YES;
  }
  static int collect_part(void* cls, MHD_ValueKind kind, const char* key, const char* filename,
                          const char* content_type, const char*, const char* data, uint64_t,
                          size_t size) {
    if (kind != MHD_POSTDATA_KIND || !key) return MHD_YES;
    auto* form = static_cast<Form*>(cls);
    // A part comes in pieces: each piece after the first continues it.
    if (!form->part || form->key != key) {
      form->key = key;
      form->part = &form->files
                        ->emplace(key, FormPart{key, "", filename ? filename : "",
                                                content_type ? content_type : ""})
                        ->second;
    }
    form->part->content.append(data, size);
    return MHD_YES;
  }
};

namespace {

// Turns the int of on_request into the library's enum, which keeps microhttpd.h out of the class's
// header.
enum MHD_Result on_request_c(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload_data,
                             size_t* upload_data_size, void** con_cls) {
  return static_cast<MHD_Result>(MhdServer::on_request(cls, connection, url, method, version,
                                                       upload_data, upload_data_size, con_cls));
}

// The parts of a multipart/form-data body.
void read_form(MHD_Connection* connection, Request& req) {
  // The body is parsed in one go once it is whole; the library finds the boundary in the
  // connection's Content-Type header. A parse that fails, even at the closing step, leaves `files`
  // empty, so a handler is not given half a form.
  if (!req.is_multipart_form_data()) return;
  Form form{&req.files};
  MHD_PostProcessor* pp = MHD_create_post_processor(
      connection, 64 * 1024, reinterpret_cast<MHD_PostDataIterator>(&MhdCallbacks::collect_part),
      &form);
  if (!pp) return;
  if (MHD_post_process(pp, req.body.data(), req.body.size()) != MHD_YES) req.files.clear();
  if (MHD_destroy_post_processor(pp) != MHD_YES) req.files.clear();
}

}  // namespace

MhdServer::MhdServer(Handler handler, ErrorShaper shaper)
    : handler_(std::move(handler)), shaper_(std::move(shaper)) {
  set_limits(limits_);
}

MhdServer::~MhdServer() {
  stop();
  if (daemon_) MHD_stop_daemon(daemon_);
  if (workers_) workers_->shutdown();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// Starts a fresh budget with nothing taken. An exchange gives back to the budget that stands when
// it ends, so the limits have to be set before requests come in.
void MhdServer::set_limits(const RequestLimits& limits) {
  limits_ = limits;
  budget_ = std::make_shared<BodyBudget>(limits.body_budget);
}

// The function runs on the library's polling thread, where a slow one would hold up the other
// connections.
void MhdServer::set_body_limit(std::function<size_t(std::string_view target)> limit) {
  body_limit_ = std::move(limit);
}

// Listens at once, so clients can connect before run() serves them. The port is read back from the
// socket because with port 0 the system picks it.
int MhdServer::bind(int port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return -1;
  int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return port_;
}

// Starts the daemon once; later calls find it running. Without a listening socket it takes only
// the connections serve_socket hands over.
bool MhdServer::start() {
  if (daemon_) return true;
  if (!workers_) workers_ = std::make_unique<ConnectionPool>(8, 2048);
  unsigned flags =
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC;
  if (listen_fd_ < 0) flags |= MHD_USE_NO_LISTEN_SOCKET;
  // The first timeout has to cover a new connection as well as the idle wait, so the longer of the
  // two is taken; answer and completed change it for each connection later.
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &on_request_c, this, MHD_OPTION_LISTEN_SOCKET,
      listen_fd_ >= 0 ? listen_fd_ : -1, MHD_OPTION_CONNECTION_TIMEOUT,
      seconds_of(std::max(limits_.first_request, limits_.idle + limits_.idle_grace)),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(limits_.max_head_bytes + 64 * 1024), MHD_OPTION_URI_LOG_CALLBACK,
      &MhdCallbacks::uri_log, this, MHD_OPTION_NOTIFY_COMPLETED, &MhdCallbacks::completed, this,
      MHD_OPTION_NOTIFY_CONNECTION, &MhdCallbacks::notify, this, MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_END);
  return daemon_ != nullptr;
}

// Only waits, as the library's own thread does the serving. `stopped_` is not reset, so a run
// after stop() returns at once.
bool MhdServer::run() {
  if (port_ < 0 || !start()) return false;
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopped_; });
  return true;
}

// Wakes run() and no more; the daemon keeps serving until the destructor stops it.
void MhdServer::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  stopped_cv_.notify_all();
}

bool MhdServer::serve_socket(int sock, int assumed_port) {
  assumed_port_ = assumed_port;
  if (!start()) return false;
  // The library wants a peer address, which a socket pair does not have, so a loopback one is made
  // up.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(40000);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    // Descriptor numbers are reused: an entry left by an earlier connection with this number would
    // end the wait below too early.
    std::lock_guard lock(mutex_);
    MhdCallbacks::closed().erase(sock);
  }
  if (MHD_add_connection(daemon_, sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) !=
      MHD_YES) {
    return false;
  }
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [sock] { return MhdCallbacks::closed().count(sock) > 0; });
  MhdCallbacks::closed().erase(sock);
  return true;
}

// The library calls this several times for one request: with the head alone, as pieces of the body
// come, once when no more data follows, and again after a resume.
int MhdServer::on_request(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char* upload_data,
                          size_t* upload_data_size, void** con_cls) {
  auto* server = static_cast<MhdServer*>(cls);
  auto* ex = static_cast<Exchange*>(*con_cls);
  if (!ex) {
    ex = new Exchange;
    ex->server = server;
    ex->req.target = url;
    *con_cls = ex;
  }
  // The head is copied on the first call only; a second pass would add each header and parameter
  // again, as both maps keep duplicates.
  if (!ex->started) {
    ex->started = true;
    ex->req.method = method;
    ex->req.version = version;
    ex->req.path = url;
    MHD_get_connection_values(connection, MHD_HEADER_KIND,
                              reinterpret_cast<MHD_KeyValueIterator>(&MhdCallbacks::collect_header),
                              &ex->req);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND,
                              reinterpret_cast<MHD_KeyValueIterator>(&MhdCallbacks::collect_param),
                              &ex->req);
    ex->req.local_port = server->port_ >= 0 ? server->port_ : server->assumed_port_;
    ex->req.ranges = parse_ranges(ex->req.get_header_value("Range"));
  }
  return server->answer(connection, *ex, upload_data, upload_data_size);
}

// Only prepares the answer; the caller queues it. The connection closes because unread bytes of
// the body could be taken for the next request.
void MhdServer::refuse(MHD_Connection*, Exchange& ex, int status) {
  ex.refused = status;
  ex.res = Response();
  ex.res.status = status;
  if (status == 503) ex.res.set_header("Retry-After", "2");
  ex.res.set_header("Connection", "close");
  ex.req.ranges.clear();
  if (shaper_) shaper_(ex.req, ex.res);
}

int MhdServer::answer(MHD_Connection* connection, Exchange& ex, const char* upload_data,
                      size_t* upload_data_size) {
  if (ex.ready) return queue(connection, ex, ex.res);
  // A start time still at zero marks the first call for this request.
  if (!ex.body_start.time_since_epoch().count()) {
    // The head is whole: what is known of the body is judged before any of
    // it is read.
    ex.body_start = Clock::now();
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, seconds_of(limits_.stall));
    if (!is_served_method(ex.req.method)) {
      refuse(connection, ex, 501);
      return queue(connection, ex, ex.res);
    }
    // What the library lets through but a proxy in front may read otherwise
    // (and so find another request inside this one's body) is refused and
    // the connection ends.
    if (ambiguous_head(ex.req)) {
      refuse(connection, ex, 400);
      return queue(connection, ex, ex.res);
    }
    if (body_limit_) ex.body_limit = body_limit_(ex.req.target);
    const std::string length = ex.req.get_header_value("Content-Length");
    if (!length.empty() && length.size() <= 18 &&
        length.find_first_not_of("0123456789") == std::string::npos) {
      const size_t n = std::stoull(length);
      ex.length_known = true;
      if (n > ex.body_limit) {
        refuse(connection, ex, 413);
      } else if (n > 0) {
        // The whole announced length is taken up front, so a body once let in does not run out of
        // budget halfway.
        if (budget_->take(n)) {
          ex.reserved = n;
        } else {
          refuse(connection, ex, 503);
        }
      }
      if (ex.refused) return queue(connection, ex, ex.res);
    }
    // Returning without a queued response tells the library to go on and read the body.
    return MHD_YES;
  }
  if (*upload_data_size > 0) {
    // Setting the count to 0 tells the library that the piece was consumed.
    const size_t n = *upload_data_size;
    *upload_data_size = 0;
    if (ex.refused || ex.cut_off) return MHD_YES;
    const size_t total = ex.req.body.size() + n;
    // A body must keep a minimum rate once its grace is over; a client
    // that drips it is let go.
    if (Clock::now() - ex.body_start > limits_.grace + allowance(total, limits_.min_rate)) {
      ex.cut_off = true;
      return MHD_NO;
    }
    if (!ex.length_known) {
      if (total > ex.body_limit) {
        ex.cut_off = true;
        return MHD_NO;
      }
      if (total > ex.reserved) {
        // Steps of at least 256 KiB spare the shared budget a call for each small piece: a first
        // piece of 10 KiB reserves 256 KiB, and the next step comes when the total passes that.
        const size_t step = std::max<size_t>(total - ex.reserved, 256 * 1024);
        if (!budget_->take(step)) {
          ex.cut_off = true;
          return MHD_NO;
        }
        ex.reserved += step;
      }
    }
    ex.req.body.append(upload_data, n);
    return MHD_YES;
  }
  if (ex.refused) return queue(connection, ex, ex.res);
  // The whole request has come: a pool thread answers it while this one
  // serves the other connections.
  read_form(connection, ex.req);
  // Suspending has to come before enqueue: a fast worker could otherwise resume a connection that
  // is not suspended yet.
  MHD_suspend_connection(connection);
  Exchange* shared = &ex;
  workers_->enqueue([this, shared, connection] {
    // An exception must not skip the resume below, or the connection would stay suspended. What
    // the handler had put into the answer is dropped.
    try {
      handler_(shared->req, shared->res);
    } catch (...) {
      shared->res = Response();
      shared->res.status = 500;
      if (shaper_) shaper_(shared->req, shared->res);
    }
    // `ready` has to be set before the resume, which lets the polling thread call answer at once.
    // After the resume the exchange may already be deleted, so nothing may touch `shared` then.
    shared->ready = true;
    MHD_resume_connection(connection);
  });
  return MHD_YES;
}

// Turns a Response into the library's own and hands it over. A status left at -1 becomes 200, and
// an error without a body gets one from the shaper before the length is measured.
int MhdServer::queue(MHD_Connection* connection, Exchange& ex, Response& res) {
  if (res.status < 0) res.status = 200;
  if (res.status >= 400 && res.body.empty() && !res.content_provider && shaper_) {
    shaper_(ex.req, res);
  }
  size_t total = res.content_provider ? res.content_length : res.body.size();
  size_t offset = 0, length = total;
  // What is left of the request's ranges cuts the answer (one range; more
  // than one is answered whole, as a server may).
  if (res.status == 200 && ex.req.ranges.size() == 1 && total > 0) {
    // Of 1000 bytes, {-1, 500} gives 500 to 999, {900, -1} gives 900 to 999 and {990, 2000} gives
    // 990 to 999. With `first` open, `last` is a count and not a position.
    auto [first, last] = ex.req.ranges.front();
    size_t a, b;
    if (first < 0) {
      a = total - std::min<size_t>(static_cast<size_t>(last), total);
      b = total - 1;
    } else {
      a = static_cast<size_t>(first);
      b = last < 0 ? total - 1 : std::min<size_t>(static_cast<size_t>(last), total - 1);
    }
    // A range that starts past the end ({1000, -1} of 1000), runs backwards or asks for the last 0
    // bytes fails here, and the answer goes out whole with 200.
    if (a <= b && a < total) {
      offset = a;
      length = b - a + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                          std::to_string(total));
    }
  }
  MHD_Response* response;
  if (res.content_provider) {
    auto* s = new Stream;
    s->provider = std::move(res.content_provider);
    s->offset = offset;
    s->length = length;
    response = MHD_create_response_from_callback(length, 64 * 1024, &pull, s, &free_stream);
  } else {
    response =
        MHD_create_response_from_buffer(length, res.body.data() + offset, MHD_RESPMEM_MUST_COPY);
  }
  if (!response) return MHD_NO;
  for (const auto& [name, value] : res.headers) {
    // The library writes its own Content-Length from `length`; the handler's would be wrong once a
    // range has cut the answer.
    if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const int rc = MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
  // Drops our reference only; the queued response lives on until it is sent, and a Stream with it.
  MHD_destroy_response(response);
  return rc;
}

}  // namespace vantir::services
