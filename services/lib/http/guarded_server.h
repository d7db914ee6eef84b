// The HTTP server with whole-request time limits. The library's own
// connection loop only bounds each single read (a client that sends one byte
// every few seconds keeps its thread for ever); this one serves each
// connection through a stream that also bounds the whole request head, the
// body by a minimum rate and the answer by a minimum rate, so idle and slow
// clients are let go and one client cannot starve the others.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace vantir::services {

struct RequestLimits {
  // The wait for a next request on a kept-alive connection that answers
  // name (Keep-Alive: timeout=...).
  std::chrono::milliseconds idle{2000};
  // How much longer the connection is really kept: a client that honours
  // the named time but acts late on it (a busy machine, its timers late)
  // must not send a request into a connection being closed, where its body
  // fails with EPIPE. Waiting costs no thread.
  std::chrono::milliseconds idle_grace{3000};
  // Longest wait for the first request of a new connection: a client that
  // opens several at once (an upload's parallel chunks) on a busy machine
  // may take a while to use each; waiting costs no thread.
  std::chrono::milliseconds first_request{10000};
  // The request line and the headers must have arrived this long after
  // their first byte (answered 408 otherwise).
  std::chrono::milliseconds head{10000};
  // Longest wait for the next byte of a body, or for the client to take
  // the next part of an answer.
  std::chrono::milliseconds stall{10000};
  std::chrono::milliseconds send_stall{30000};
  // A body must arrive, and an answer be taken, at `min_rate` bytes a second
  // on average, after `grace` (408 for a body, the connection closed for an
  // answer).
  std::chrono::milliseconds grace{10000};
  size_t min_rate = 64 * 1024;
  // The request line and headers together, and any one header line (431
  // beyond either).
  size_t max_head_bytes = 64 * 1024;
  size_t max_header_line = 8 * 1024 - 2;
  // Bytes all bodies being received may hold at once (each body is held
  // whole until its request is answered); a request whose body would pass
  // it is answered 503 before its body is read.
  size_t body_budget = size_t{320} << 20;
};

// The bytes bodies in flight hold, shared by every connection.
class BodyBudget {
 public:
  explicit BodyBudget(size_t bytes) : bytes_(bytes) {}
  bool take(size_t n);
  void give(size_t n);
  size_t in_use() const;

 private:
  const size_t bytes_;
  mutable std::mutex mutex_;
  size_t used_ = 0;
};

// How a body is limited on one server: the route's own limit (by raw
// target), and the budget shared by all.
struct BodyRules {
  std::function<size_t(std::string_view target)> limit;
  std::shared_ptr<BodyBudget> budget;
};

// One client connection, as the library reads and writes it.
class ConnectionStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  // `assumed_port`: the local port named for a socket that has none (a
  // socket pair).
  ConnectionStream(int sock, const RequestLimits& limits, int assumed_port = 0,
                   BodyRules rules = {});
  ~ConnectionStream() override;
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // Waits up to `limits.idle` for the next request; false when none came.
  bool wait_for_request();
  // True when bytes of a next request were read already (pipelined).
  bool has_buffered() const { return !early_.empty() || buffered_from_ < buffered_to_; }
  // Reads what has arrived without waiting (a request's head coming in
  // while no thread serves the connection). kReady once the head is whole,
  // too large or the client closed: a thread should take the connection up.
  enum class HeadProgress { kWaiting, kReady };
  HeadProgress read_ahead();
  // When the first byte of a head read ahead arrived.
  Clock::time_point head_started() const { return early_start_; }
  // Starts the clocks of a new request.
  void begin_request();

  bool timed_out() const { return timed_out_; }
  bool head_too_large() const { return head_too_large_; }
  // True when the head broke the message syntax in a way the library would
  // let through or read differently from a proxy in front (a header line
  // that is not "name: value", differing or malformed lengths, a length
  // beside a transfer coding): the request is refused and the connection
  // ends, since where its body ends is unknown. Also true when a chunked
  // body's framing broke (a size line that is not hex digits with optional
  // extensions, data not ended by CR LF).
  bool framing_invalid() const { return head_invalid_ || chunks_invalid_; }
  // 413 when the body passes its route's limit, 503 when the shared budget
  // has no room for it; 0 otherwise.
  int body_refused() const { return body_refused_; }
  // False while the current request's head has not been read to its end (a
  // request line the library refused stops reading there): what follows
  // cannot be told apart from a next request, so the connection must end.
  bool head_read() const { return !in_head_; }
  // The first line of the current request as received so far (for answers
  // to a request the library could not parse).
  const std::string& request_line() const { return request_line_; }
  // True when the head announced a body (a length or a transfer coding) that
  // was not read to its end: the library answers some requests without
  // reading their body (a GET's, a malformed multipart's), and what is left
  // must never be read as a next request, so the connection ends.
  bool body_unread() const;
  // Reads and drops what is left of the body, when that is at most `most`
  // bytes, so the connection can serve its next request; false when the body
  // is still unread (too long, cut off, malformed).
  bool skip_unread_body(size_t most);
  size_t request_bytes() const { return request_bytes_; }
  bool answered() const { return answered_; }
  // True when the client has closed or reset the connection (an answer it
  // waits for would not be read).
  bool client_gone() const;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return sock_; }

 private:
  // Waits for `events` until `until`; false on time-out (`timed_out_` set)
  // or error.
  bool wait(short events, Clock::time_point until) const;
  void note_delivered(const char* data, size_t n);
  bool send_all(const char* data, size_t size);
  // Checks one complete line of the head (CR LF removed); `last` is the
  // empty line that ends it.
  void check_head_line(const std::string& line);
  // At the end of the head: the body's length against the route's limit
  // and the shared budget.
  void admit_body();
  // For a body of unknown length (chunked): room as its bytes come.
  void grow_body(size_t total);
  // Follows a chunked body's framing through the bytes delivered, to know
  // whether its last chunk and trailer were read.
  void follow_chunks(const char* data, size_t n);
  void break_chunks();

  const int sock_;
  const RequestLimits limits_;
  const int assumed_port_;
  const BodyRules rules_;
  size_t body_limit_ = SIZE_MAX;
  size_t reserved_ = 0;
  int body_refused_ = 0;
  char buffer_[8192];
  size_t buffered_from_ = 0;
  size_t buffered_to_ = 0;
  std::string early_;  // read ahead, not yet delivered
  Clock::time_point early_start_;

  Clock::time_point request_start_;
  bool in_head_ = true;
  char tail_[3] = {0, 0, 0};
  Clock::time_point body_start_;
  size_t body_bytes_ = 0;
  size_t request_bytes_ = 0;
  std::string request_line_;
  bool line_done_ = false;
  std::string line_;  // the header line being received
  size_t line_number_ = 0;
  std::string content_length_;
  bool transfer_encoding_ = false;
  bool chunked_ = false;  // the transfer coding is "chunked" alone
  enum class ChunkStep { kSize, kExtension, kData, kDataEnd, kTrailer, kDone, kBroken };
  ChunkStep chunk_step_ = ChunkStep::kSize;
  uint64_t chunk_left_ = 0;
  size_t chunk_digits_ = 0;        // hex digits of the size line so far
  bool chunk_cr_ = false;          // a CR ended the line's text
  bool chunk_size_ended_ = false;  // white space after the digits
  bool chunks_invalid_ = false;
  bool trailer_line_empty_ = true;

  bool sending_ = false;
  Clock::time_point send_start_;
  size_t sent_bytes_ = 0;
  bool answered_ = false;

  mutable bool timed_out_ = false;
  bool head_too_large_ = false;
  bool head_invalid_ = false;
};

// The connection the calling thread is serving; nullptr outside of one.
ConnectionStream* current_connection();

class GuardedServer : public httplib::Server {
 public:
  GuardedServer();
  ~GuardedServer() override;
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;
  // Ends the waiting of idle connections (they are closed) and the threads
  // that serve connections; after httplib::Server::stop().
  void stop_connections();

  GuardedServer& set_limits(const RequestLimits& limits);
  // The body limit of a raw target (SIZE_MAX: only the server's payload
  // limit).
  GuardedServer& set_body_limit(std::function<size_t(std::string_view target)> limit);
  const RequestLimits& limits() const { return limits_; }
  // Also answers requests cut off before their first line was read.
  GuardedServer& set_error_handler(HandlerWithResponse handler);

  // Serves every request of a connected socket in the calling thread, then
  // closes it: what the server does with each connection it accepts. Lets
  // the fuzzer feed requests through one end of a socket pair (which has no
  // port: `assumed_port` is named as the local one).
  bool serve_socket(int sock, int assumed_port = 0);

 private:
  // A connection between requests. Waiting for a request holds no thread:
  // idle connections wait together in one epoll set, and a thread takes a
  // connection up again when its next request starts to arrive.
  struct Connection {
    int sock = -1;
    std::unique_ptr<ConnectionStream> strm;
    size_t requests_left = 0;
    std::chrono::steady_clock::time_point idle_until;
    bool fresh = true;  // no request served yet
  };
  bool process_and_close_socket(int sock) override;
  bool serve(int sock, bool while_listening, int assumed_port);
  // One request on `strm`: answered, and whether the connection goes on.
  struct RequestOutcome {
    bool answered;   // the library's own verdict on the request
    bool cut_off;    // the connection must end: its stream cannot be trusted
    bool keep_open;  // a next request may follow on it
  };
  RequestOutcome serve_request(ConnectionStream& strm, bool last);
  // Serves the requests that have arrived on `conn`, then parks or closes it.
  void resume(std::unique_ptr<Connection> conn);
  void park(std::unique_ptr<Connection> conn);
  void watch_parked();
  // Ends the connection; `cut_off` drains what the client still sends.
  static void finish(int sock, bool cut_off);
  void answer_unread(ConnectionStream& strm);

  std::mutex park_mutex_;
  std::unordered_map<int, std::unique_ptr<Connection>> parked_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  bool parking_stopped_ = false;
  std::thread watcher_;
  std::unique_ptr<httplib::TaskQueue> resumers_;

  RequestLimits limits_;
  BodyRules body_rules_;
  HandlerWithResponse error_handler_;
};

}  // namespace vantir::services
