/*
 * Serves a connection in one thread, with a ConnectionStream between the socket and the library's
 * request parser. GuardedServer::serve waits for a request, resets the stream's counters with
 * begin_request and hands the stream to process_request, which calls back into read and write.
 * Those two work out their deadlines from the bytes moved so far. The flags they leave behind tell
 * serve whether the connection may carry another request and whether answer_unread has to write
 * the answer itself.
 */
#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "router.h"

namespace vantir::services {
namespace {

// Points at a stream on the stack of serve, so the pointer must not be kept after the connection
// ends.
thread_local ConnectionStream* serving = nullptr;

// Makes `stream` the calling thread's current connection while it lives.
class CurrentConnection {
 public:
  explicit CurrentConnection(ConnectionStream* stream) : previous_(serving) { serving = stream; }
  ~CurrentConnection() { serving = previous_; }
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;

 private:
  ConnectionStream* previous_;
};

// How long `bytes` may take at `rate` bytes a second.
std::chrono::milliseconds allowance(size_t bytes, size_t rate) {
  // A rate of zero means no minimum: a year stands in for no limit.
  if (rate == 0) return std::chrono::hours(24 * 365);
  // Whole seconds and the remainder are converted apart, so a large byte count is not multiplied
  // by 1000 before the division. At 65536 bytes a second, 98304 bytes give 1000 + 500 = 1500 ms.
  return std::chrono::milliseconds(
      static_cast<long long>(bytes / rate * 1000 + bytes % rate * 1000 / rate));
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  // Stays empty for any other address family; the callers take that as the sign of a socket pair.
  ip = text;
}

}  // namespace

ConnectionStream* current_connection() { return serving; }

ConnectionStream::ConnectionStream(int sock, const RequestLimits& limits, int assumed_port)
    : sock_(sock), limits_(limits), assumed_port_(assumed_port) {
  begin_request();
}

bool ConnectionStream::wait_for_request() {
  // A client may send its next request early, and those bytes then sit in the buffer, where poll
  // on the socket would not see them.
  if (buffered_from_ < buffered_to_) return true;
  pollfd pfd{sock_, POLLIN, 0};
  const auto until = Clock::now() + limits_.idle;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Leaves timed_out_ alone, unlike wait: an idle connection is closed without a 408.
    if (left <= 0) return false;
    const int rc = ::poll(&pfd, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Keeps the buffer, which may already hold the start of this request. body_start_ and sent_bytes_
// are set later, when the head ends and when the first write comes.
void ConnectionStream::begin_request() {
  request_start_ = Clock::now();
  in_head_ = true;
  std::fill(std::begin(tail_), std::end(tail_), '\0');
  body_bytes_ = 0;
  request_bytes_ = 0;
  request_line_.clear();
  line_done_ = false;
  sending_ = false;
  answered_ = false;
  timed_out_ = false;
  head_too_large_ = false;
}

bool ConnectionStream::wait(short events, Clock::time_point until) const {
  pollfd pfd{sock_, events, 0};
  for (;;) {
    // Rounded up, so that a last fraction of a millisecond is still waited for and does not count
    // as a time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      timed_out_ = true;
      return false;
    }
    // The cap keeps the value within an int; after a capped wait the loop works out the rest and
    // polls again.
    const int rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc > 0) return true;  // ready, closed or failed: the call that follows tells
    if (rc < 0 && errno != EINTR) return false;
  }
}

// Counts bytes as they are handed to the library, not as they arrive, so a next request waiting in
// the buffer is not charged to this one.
void ConnectionStream::note_delivered(const char* data, size_t n) {
  request_bytes_ += n;
  size_t i = 0;
  for (; i < n && in_head_; ++i) {
    const char c = data[i];
    if (!line_done_) {
      if (c == '\n') {
        line_done_ = true;
        if (!request_line_.empty() && request_line_.back() == '\r') request_line_.pop_back();
      } else if (request_line_.size() < 8192) {
        request_line_ += c;
      }
    }
    // The last three bytes are kept across calls, since the library may read the head in pieces of
    // any size. After "Host: a\r\n\r\n" they are "\n\r\n".
    tail_[0] = tail_[1];
    tail_[1] = tail_[2];
    tail_[2] = c;
    // A line of its own "\r\n" after any line: the end of the headers.
    if (tail_[0] == '\n' && tail_[1] == '\r' && tail_[2] == '\n') {
      in_head_ = false;
      body_start_ = Clock::now();
    } else if (request_bytes_ - (n - i - 1) > limits_.max_head_bytes) {
      head_too_large_ = true;
      return;
    }
  }
  // The loop stops just past the head, so the rest is body: with 50 bytes and a head ending at
  // index 29, i is 30 and 20 bytes count.
  body_bytes_ += n - i;
}

bool ConnectionStream::is_readable() const {
  return buffered_from_ < buffered_to_ || wait(POLLIN, Clock::now() + limits_.stall);
}

bool ConnectionStream::is_writable() const {
  return !timed_out_ && wait(POLLOUT, Clock::now() + limits_.send_stall);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (timed_out_ || head_too_large_) return -1;
  // Reading again ends the answer sent so far (a "100 Continue").
  sending_ = false;
  while (buffered_from_ == buffered_to_) {
    const auto now = Clock::now();
    // The head has a fixed deadline that further bytes do not extend. The body's moves with what
    // was delivered: with the default limits, 1 MiB allows 10 s of grace plus 16 s, counted from
    // the end of the head.
    const auto limit = in_head_
                           ? request_start_ + limits_.head
                           : body_start_ + limits_.grace + allowance(body_bytes_, limits_.min_rate);
    if (!wait(POLLIN, std::min(limit, now + limits_.stall))) return -1;
    // Must not block: poll can report a socket ready that then has nothing to give, and a blocking
    // call would outlast the deadline.
    const ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT);
    if (n > 0) {
      buffered_from_ = 0;
      buffered_to_ = static_cast<size_t>(n);
    } else if (n == 0) {
      return 0;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return -1;
    }
  }
  const size_t n = std::min(size, buffered_to_ - buffered_from_);
  std::memcpy(ptr, buffer_ + buffered_from_, n);
  buffered_from_ += n;
  note_delivered(ptr, n);
  if (head_too_large_) return -1;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  const auto now = Clock::now();
  // The first write after a read starts a new answer with its own clock, so time spent in the
  // handler is not charged to the client.
  if (!sending_) {
    sending_ = true;
    send_start_ = now;
    sent_bytes_ = 0;
  }
  answered_ = true;
  for (;;) {
    const auto limit = send_start_ + limits_.grace + allowance(sent_bytes_, limits_.min_rate);
    if (!wait(POLLOUT, std::min(limit, Clock::now() + limits_.send_stall))) return -1;
    // Without MSG_NOSIGNAL a client that has closed could end the process by SIGPIPE. The send may
    // take only part of the data, so callers must loop.
    const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent_bytes_ += static_cast<size_t>(n);
      return n;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

// Polls with a zero timeout, so it can be called in the middle of a request without delaying it. A
// client that has shut down only its sending side also counts as gone.
bool ConnectionStream::client_gone() const {
  pollfd pfd{sock_, POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  if (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  if (pfd.revents & POLLIN) {
    char byte;
    // Peeking leaves the byte in place for the next read; a result of 0 is the end of the stream.
    return ::recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  return false;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  port = 0;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    address_of(addr, ip, port);
  if (ip.empty()) ip = "127.0.0.1";  // a socket pair: a client of this machine
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  port = 0;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    address_of(addr, ip, port);
  if (ip.empty()) {
    ip = "127.0.0.1";
    port = assumed_port_;
  }
}

GuardedServer& GuardedServer::set_limits(const RequestLimits& limits) {
  // Each stream copies the limits when it is made, so a change does not reach connections already
  // open.
  limits_ = limits;
  // The Keep-Alive header of answers names the idle time in whole seconds.
  set_keep_alive_timeout(std::max<time_t>(
      1, static_cast<time_t>(std::chrono::ceil<std::chrono::seconds>(limits.idle).count())));
  return *this;
}

GuardedServer& GuardedServer::set_error_handler(HandlerWithResponse handler) {
  // A copy is kept because answer_unread calls the handler outside the library's own error path.
  error_handler_ = handler;
  httplib::Server::set_error_handler(std::move(handler));
  return *this;
}

bool GuardedServer::serve_socket(int sock, int assumed_port) {
  return serve(sock, false, assumed_port);
}

bool GuardedServer::process_and_close_socket(int sock) { return serve(sock, true, 0); }

bool GuardedServer::serve(int sock, bool while_listening, int assumed_port) {
  ConnectionStream strm(sock, limits_, assumed_port);
  CurrentConnection current(&strm);
  bool ret = false;
  bool cut_off = false;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    if (while_listening && svr_sock_ == INVALID_SOCKET) break;
    if (!strm.wait_for_request()) break;
    strm.begin_request();
    bool closed = false;
    // The second argument tells the library that this is the last request the connection may
    // carry.
    ret = process_request(strm, left == 1, closed, nullptr);
    cut_off = strm.timed_out() || strm.head_too_large() || !strm.head_read();
    // A request line that never ended is answered here: the library only
    // answers requests whose first line it has read.
    if (!ret && cut_off && !strm.answered() && strm.request_bytes() > 0) answer_unread(strm);
    if (!ret || closed || cut_off) break;
  }
  ::shutdown(sock, SHUT_WR);
  if (cut_off) {
    // What the client still sends is read and dropped for a moment, so the
    // answer is not lost to a reset from closing with unread bytes.
    char sink[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    pollfd pfd{sock, POLLIN, 0};
    // Each poll lasts at most 50 ms, so a silent client holds the thread only slightly past the
    // 300 ms.
    while (std::chrono::steady_clock::now() < until && ::poll(&pfd, 1, 50) >= 0) {
      if ((pfd.revents & POLLIN) && ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
      if (pfd.revents & (POLLHUP | POLLERR)) break;
    }
  }
  ::close(sock);
  return ret;
}

void GuardedServer::answer_unread(ConnectionStream& strm) {
  httplib::Request req;
  httplib::Response res;
  // The method and target as far as they came, for the error handler.
  const std::string& line = strm.request_line();
  const auto space = line.find(' ');
  // Without a space, substr takes the whole line as the method. "GET /a HTTP/1.1" has spaces at 3
  // and 6, giving a target of 6 - 3 - 1 = 2 characters; without a second space the target runs to
  // the end.
  req.method = line.substr(0, space);
  if (space != std::string::npos) {
    req.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  }
  res.status = strm.timed_out() ? 408 : 414;
  if (error_handler_) error_handler_(req, res);
  std::string head =
      "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
    // Both are written below; copying them would send them twice.
    if (name == "Content-Length" || name == "Connection") continue;
    head += name + ": " + value + "\r\n";
  }
  head += "Connection: close\r\nContent-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
  const std::string out = head + res.body;
  for (size_t at = 0; at < out.size();) {
    const ssize_t n = strm.write(out.data() + at, out.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace vantir::services
