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
#include <string>

namespace vantir::services {

struct RequestLimits {
  // Longest wait for a request on an open connection, the first included.
  std::chrono::milliseconds idle{2000};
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
  // The request line and headers together (431 beyond).
  size_t max_head_bytes = 64 * 1024;
};

// One client connection, as the library reads and writes it.
class ConnectionStream final : public httplib::Stream {
 public:
  // `assumed_port`: the local port named for a socket that has none (a
  // socket pair).
  ConnectionStream(int sock, const RequestLimits& limits, int assumed_port = 0);

  // Waits up to `limits.idle` for the next request; false when none came.
  bool wait_for_request();
  // Starts the clocks of a new request.
  void begin_request();

  bool timed_out() const { return timed_out_; }
  bool head_too_large() const { return head_too_large_; }
  // False while the current request's head has not been read to its end (a
  // request line the library refused stops reading there): what follows
  // cannot be told apart from a next request, so the connection must end.
  bool head_read() const { return !in_head_; }
  // The first line of the current request as received so far (for answers
  // to a request the library could not parse).
  const std::string& request_line() const { return request_line_; }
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
  using Clock = std::chrono::steady_clock;
  // Waits for `events` until `until`; false on time-out (`timed_out_` set)
  // or error.
  bool wait(short events, Clock::time_point until) const;
  void note_delivered(const char* data, size_t n);

  const int sock_;
  const RequestLimits limits_;
  const int assumed_port_;
  char buffer_[8192];
  size_t buffered_from_ = 0;
  size_t buffered_to_ = 0;

  Clock::time_point request_start_;
  bool in_head_ = true;
  char tail_[3] = {0, 0, 0};
  Clock::time_point body_start_;
  size_t body_bytes_ = 0;
  size_t request_bytes_ = 0;
  std::string request_line_;
  bool line_done_ = false;

  bool sending_ = false;
  Clock::time_point send_start_;
  size_t sent_bytes_ = 0;
  bool answered_ = false;

  mutable bool timed_out_ = false;
  bool head_too_large_ = false;
};

// The connection the calling thread is serving; nullptr outside of one.
ConnectionStream* current_connection();

class GuardedServer : public httplib::Server {
 public:
  GuardedServer& set_limits(const RequestLimits& limits);
  const RequestLimits& limits() const { return limits_; }
  // Also answers requests cut off before their first line was read.
  GuardedServer& set_error_handler(HandlerWithResponse handler);

  // Serves every request of a connected socket in the calling thread, then
  // closes it: what the server does with each connection it accepts. Lets
  // the fuzzer feed requests through one end of a socket pair (which has no
  // port: `assumed_port` is named as the local one).
  bool serve_socket(int sock, int assumed_port = 0);

 private:
  bool process_and_close_socket(int sock) override;
  bool serve(int sock, bool while_listening, int assumed_port);
  void answer_unread(ConnectionStream& strm);

  RequestLimits limits_;
  HandlerWithResponse error_handler_;
};

}  // namespace vantir::services
