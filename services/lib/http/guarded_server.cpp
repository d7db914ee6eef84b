#include "guarded_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "router.h"

namespace vantir::services {
namespace {

thread_local ConnectionStream* serving = nullptr;

// After a large body, the allocator's freed pages go back to the system:
// glibc keeps them in its arenas otherwise, and a few large uploads leave the
// idle server hundreds of MiB larger.
constexpr size_t kTrimAfterBytes = size_t{4} << 20;

void release_large_body(const ConnectionStream& strm) {
  if (strm.request_bytes() >= kTrimAfterBytes) ::malloc_trim(0);
}

// The most of an unread body skipped to keep a connection for its next
// request.
constexpr size_t kSkippableBody = 64 * 1024;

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
  if (rate == 0) return std::chrono::hours(24 * 365);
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
  ip = text;
}

}  // namespace

ConnectionStream* current_connection() { return serving; }

bool BodyBudget::take(size_t n) {
  std::lock_guard lock(mutex_);
  if (n > bytes_ - used_) return false;
  used_ += n;
  return true;
}

void BodyBudget::give(size_t n) {
  std::lock_guard lock(mutex_);
  used_ -= std::min(n, used_);
}

size_t BodyBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

ConnectionStream::ConnectionStream(int sock, const RequestLimits& limits, int assumed_port,
                                   BodyRules rules)
    : sock_(sock), limits_(limits), assumed_port_(assumed_port), rules_(std::move(rules)) {
  begin_request();
}

ConnectionStream::~ConnectionStream() {
  if (rules_.budget) rules_.budget->give(reserved_);
}

bool ConnectionStream::wait_for_request() {
  if (has_buffered()) return true;
  pollfd pfd{sock_, POLLIN, 0};
  const auto until = Clock::now() + limits_.idle;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    const int rc = ::poll(&pfd, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

void ConnectionStream::begin_request() {
  // The last request's body is answered and gone.
  if (rules_.budget) rules_.budget->give(reserved_);
  reserved_ = 0;
  body_refused_ = 0;
  body_limit_ = SIZE_MAX;
  request_start_ = early_.empty() ? Clock::now() : early_start_;
  in_head_ = true;
  std::fill(std::begin(tail_), std::end(tail_), '\0');
  body_bytes_ = 0;
  request_bytes_ = 0;
  request_line_.clear();
  line_done_ = false;
  line_.clear();
  line_number_ = 0;
  content_length_.clear();
  transfer_encoding_ = false;
  chunked_ = false;
  chunk_step_ = ChunkStep::kSize;
  chunk_left_ = 0;
  chunk_digits_ = 0;
  chunk_cr_ = false;
  chunk_size_ended_ = false;
  trailer_line_empty_ = true;
  head_invalid_ = false;
  chunks_invalid_ = false;
  sending_ = false;
  answered_ = false;
  timed_out_ = false;
  head_too_large_ = false;
}

bool ConnectionStream::wait(short events, Clock::time_point until) const {
  pollfd pfd{sock_, events, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      timed_out_ = true;
      return false;
    }
    const int rc = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc > 0) return true;  // ready, closed or failed: the call that follows tells
    if (rc < 0 && errno != EINTR) return false;
  }
}

namespace {

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void ConnectionStream::check_head_line(const std::string& line) {
  if (line.empty()) {
    // A length beside a transfer coding is how a request is smuggled past a
    // proxy that reads the other one.
    if (transfer_encoding_ && !content_length_.empty()) head_invalid_ = true;
    return;
  }
  // "name: value" with a token for a name and no white space before the
  // colon; a line that begins with white space (an obsolete fold) is not one.
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) {
    head_invalid_ = true;
    return;
  }
  for (size_t i = 0; i < colon; ++i) {
    if (!is_token_char(static_cast<unsigned char>(line[i]))) {
      head_invalid_ = true;
      return;
    }
  }
  for (size_t i = colon + 1; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      head_invalid_ = true;
      return;
    }
  }
  const std::string name = lower(line.substr(0, colon));
  const std::string value = trimmed(line.substr(colon + 1));
  if (name == "content-length") {
    // Digits only; repeats (in one line or several) must agree.
    size_t at = 0;
    while (at <= value.size()) {
      auto comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      const std::string item = trimmed(value.substr(at, comma - at));
      at = comma + 1;
      if (item.empty() || item.size() > 18 ||
          item.find_first_not_of("0123456789") != std::string::npos ||
          (!content_length_.empty() && std::stoull(item) != std::stoull(content_length_))) {
        head_invalid_ = true;
        return;
      }
      content_length_ = item;
    }
  } else if (name == "transfer-encoding") {
    // A second coding line makes the list end elsewhere than "chunked".
    chunked_ = !transfer_encoding_ && lower(value) == "chunked";
    transfer_encoding_ = true;
  }
}

void ConnectionStream::admit_body() {
  if (rules_.limit) {
    // The target as the request line names it.
    const auto space = request_line_.find(' ');
    if (space != std::string::npos) {
      const auto end = request_line_.find(' ', space + 1);
      body_limit_ = rules_.limit(
          std::string_view(request_line_)
              .substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1));
    }
  }
  if (content_length_.empty()) return;
  const size_t length = std::stoull(content_length_);
  if (length > body_limit_) {
    body_refused_ = 413;
  } else if (rules_.budget && length > 0) {
    if (rules_.budget->take(length)) {
      reserved_ = length;
    } else {
      body_refused_ = 503;
    }
  }
}

void ConnectionStream::grow_body(size_t total) {
  if (body_refused_) return;
  if (total > body_limit_) {
    body_refused_ = 413;
    return;
  }
  if (!rules_.budget || total <= reserved_) return;
  const size_t step = std::max<size_t>(total - reserved_, 256 * 1024);
  if (rules_.budget->take(step)) {
    reserved_ += step;
  } else {
    body_refused_ = 503;
  }
}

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
    if (c == '\n') {
      // Header lines end with CR LF; the library would skip one that does
      // not, where a proxy may read it.
      if (line_number_ > 0) {
        if (line_.empty() || line_.back() != '\r' || line_.find('\r') != line_.size() - 1) {
          head_invalid_ = true;
        } else {
          line_.pop_back();
          check_head_line(line_);
        }
        if (head_invalid_) return;
      }
      ++line_number_;
      line_.clear();
    } else if (line_number_ > 0) {
      line_ += c;
      if (line_.size() > limits_.max_header_line + 1) {
        head_too_large_ = true;
        return;
      }
    }
    tail_[0] = tail_[1];
    tail_[1] = tail_[2];
    tail_[2] = c;
    // A line of its own "\r\n" after any line: the end of the headers.
    if (tail_[0] == '\n' && tail_[1] == '\r' && tail_[2] == '\n') {
      in_head_ = false;
      body_start_ = Clock::now();
      admit_body();
      if (body_refused_) return;
    } else if (request_bytes_ - (n - i - 1) > limits_.max_head_bytes) {
      head_too_large_ = true;
      return;
    }
  }
  body_bytes_ += n - i;
  // A body of unknown length is counted (with its chunk framing) as it
  // comes.
  if (transfer_encoding_ && content_length_.empty() && n > i) {
    grow_body(body_bytes_);
    if (chunked_) follow_chunks(data + i, n - i);
  }
}

void ConnectionStream::break_chunks() {
  chunk_step_ = ChunkStep::kBroken;
  chunks_invalid_ = true;
}

void ConnectionStream::follow_chunks(const char* data, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const char c = data[k];
    switch (chunk_step_) {
      case ChunkStep::kSize:
      case ChunkStep::kExtension:
        // A size is one hex digit or more, then optional white space and
        // extensions after ";", then CR LF. The library takes a line without
        // a digit ("zz", ";x") for size 0 and stops at the first other
        // character ("5g"): its body would end elsewhere than a proxy's, and
        // the rest be read as a next request.
        if (c == '\n') {
          if (chunk_digits_ == 0 || !chunk_cr_) return break_chunks();
          chunk_cr_ = false;
          chunk_step_ = chunk_left_ == 0 ? ChunkStep::kTrailer : ChunkStep::kData;
          trailer_line_empty_ = true;
        } else if (chunk_cr_) {
          return break_chunks();  // a CR not followed by LF
        } else if (c == '\r') {
          chunk_cr_ = true;
        } else if (chunk_step_ == ChunkStep::kSize && !chunk_size_ended_ &&
                   std::isxdigit(static_cast<unsigned char>(c))) {
          if (chunk_left_ >> 56) return break_chunks();
          ++chunk_digits_;
          chunk_left_ =
              chunk_left_ * 16 +
              static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                        ? c - '0'
                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        } else if (chunk_step_ == ChunkStep::kSize && (c == ' ' || c == '\t')) {
          chunk_size_ended_ = true;
        } else if (chunk_step_ == ChunkStep::kSize && c == ';' && chunk_digits_ > 0) {
          chunk_step_ = ChunkStep::kExtension;
        } else if (chunk_step_ == ChunkStep::kSize ||
                   (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
          return break_chunks();
        }
        break;
      case ChunkStep::kData: {
        const uint64_t skip = std::min<uint64_t>(chunk_left_, n - k);
        chunk_left_ -= skip;
        k += skip - 1;
        if (chunk_left_ == 0) {
          chunk_step_ = ChunkStep::kDataEnd;
          chunk_cr_ = false;
        }
        break;
      }
      case ChunkStep::kDataEnd:
        // The data ends with CR LF and nothing else.
        if (c == '\n' && chunk_cr_) {
          chunk_step_ = ChunkStep::kSize;
          chunk_left_ = 0;
          chunk_digits_ = 0;
          chunk_cr_ = false;
          chunk_size_ended_ = false;
        } else if (c == '\r' && !chunk_cr_) {
          chunk_cr_ = true;
        } else {
          return break_chunks();
        }
        break;
      case ChunkStep::kTrailer:
        if (c == '\n') {
          if (trailer_line_empty_) {
            chunk_step_ = ChunkStep::kDone;
            return;
          }
          trailer_line_empty_ = true;
        } else if (c != '\r') {
          trailer_line_empty_ = false;
        }
        break;
      case ChunkStep::kDone:
      case ChunkStep::kBroken:
        return;
    }
  }
}

bool ConnectionStream::skip_unread_body(size_t most) {
  if (!content_length_.empty() && std::stoull(content_length_) - body_bytes_ > most) return false;
  char sink[4096];
  size_t skipped = 0;
  while (body_unread() && skipped < most) {
    // A length tells how much is left; a chunked body is read on until its
    // framing says it ended.
    size_t want = std::min(sizeof sink, most - skipped);
    if (!content_length_.empty()) {
      want = std::min<size_t>(want, std::stoull(content_length_) - body_bytes_);
    } else {
      want = 1;
    }
    const ssize_t n = read(sink, want);
    if (n <= 0) return false;
    skipped += static_cast<size_t>(n);
  }
  return !body_unread();
}

bool ConnectionStream::body_unread() const {
  if (in_head_) return false;
  if (!content_length_.empty()) return body_bytes_ < std::stoull(content_length_);
  return transfer_encoding_ && !(chunked_ && chunk_step_ == ChunkStep::kDone);
}

bool ConnectionStream::is_readable() const {
  return has_buffered() || wait(POLLIN, Clock::now() + limits_.stall);
}

bool ConnectionStream::is_writable() const {
  return !timed_out_ && wait(POLLOUT, Clock::now() + limits_.send_stall);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (timed_out_ || head_too_large_ || head_invalid_ || chunks_invalid_ || body_refused_) return -1;
  // Reading again ends the answer sent so far (a "100 Continue").
  sending_ = false;
  // A request with neither a length nor a transfer coding has no body
  // (it does not run to the end of the connection, as an answer's would).
  if (!in_head_ && content_length_.empty() && !transfer_encoding_) return 0;
  if (!early_.empty()) {
    // Bytes the watcher read while the head was arriving.
    const size_t n = std::min(size, early_.size());
    std::memcpy(ptr, early_.data(), n);
    early_.erase(0, n);
    note_delivered(ptr, n);
    if (head_too_large_ || head_invalid_ || chunks_invalid_ || body_refused_) return -1;
    return static_cast<ssize_t>(n);
  }
  while (buffered_from_ == buffered_to_) {
    const auto now = Clock::now();
    const auto limit = in_head_
                           ? request_start_ + limits_.head
                           : body_start_ + limits_.grace + allowance(body_bytes_, limits_.min_rate);
    if (!wait(POLLIN, std::min(limit, now + limits_.stall))) return -1;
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
  if (head_too_large_ || head_invalid_ || chunks_invalid_ || body_refused_) return -1;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  const auto now = Clock::now();
  if (!sending_) {
    sending_ = true;
    send_start_ = now;
    sent_bytes_ = 0;
    // The library gives every answer without a body "Content-Length: 0"; a
    // 304 must not carry one (it would describe the unchanged file, and a
    // cache may take it for the file's new length). Its head comes in one
    // write.
    constexpr std::string_view k304 = "HTTP/1.1 304 ";
    constexpr std::string_view kZero = "\r\nContent-Length: 0\r\n";
    const std::string_view head(ptr, size);
    if (head.substr(0, k304.size()) == k304) {
      const auto end = head.find("\r\n\r\n");
      const auto at = head.find(kZero);
      if (at != std::string_view::npos && end != std::string_view::npos && at < end + 2) {
        std::string out(head.substr(0, at + 2));
        out.append(head.substr(at + kZero.size()));
        if (!send_all(out.data(), out.size())) return -1;
        return static_cast<ssize_t>(size);
      }
    }
  }
  answered_ = true;
  for (;;) {
    const auto limit = send_start_ + limits_.grace + allowance(sent_bytes_, limits_.min_rate);
    if (!wait(POLLOUT, std::min(limit, Clock::now() + limits_.send_stall))) return -1;
    const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent_bytes_ += static_cast<size_t>(n);
      return n;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

bool ConnectionStream::send_all(const char* data, size_t size) {
  answered_ = true;
  for (size_t at = 0; at < size;) {
    const auto limit = send_start_ + limits_.grace + allowance(sent_bytes_, limits_.min_rate);
    if (!wait(POLLOUT, std::min(limit, Clock::now() + limits_.send_stall))) return false;
    const ssize_t n = ::send(sock_, data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent_bytes_ += static_cast<size_t>(n);
      at += static_cast<size_t>(n);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  return true;
}

ConnectionStream::HeadProgress ConnectionStream::read_ahead() {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(sock_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      if (early_.empty()) early_start_ = Clock::now();
      early_.append(chunk, static_cast<size_t>(n));
      // The end of the head (an empty line), a head past its limit or a
      // request line that can not be one: a thread takes it from here.
      if (early_.find("\n\r\n") != std::string::npos || early_.find("\n\n") != std::string::npos ||
          early_.size() > limits_.max_head_bytes) {
        return HeadProgress::kReady;
      }
      continue;
    }
    if (n == 0) return HeadProgress::kReady;  // closed: a thread tells what came
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return HeadProgress::kWaiting;
    return HeadProgress::kReady;
  }
}

bool ConnectionStream::client_gone() const {
  pollfd pfd{sock_, POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  if (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  if (pfd.revents & POLLIN) {
    char byte;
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
  limits_ = limits;
  body_rules_.budget = std::make_shared<BodyBudget>(limits.body_budget);
  // The Keep-Alive header of answers names the idle time in whole seconds.
  set_keep_alive_timeout(std::max<time_t>(
      1, static_cast<time_t>(std::chrono::ceil<std::chrono::seconds>(limits.idle).count())));
  return *this;
}

GuardedServer& GuardedServer::set_body_limit(std::function<size_t(std::string_view target)> limit) {
  body_rules_.limit = std::move(limit);
  return *this;
}

GuardedServer& GuardedServer::set_error_handler(HandlerWithResponse handler) {
  error_handler_ = handler;
  httplib::Server::set_error_handler(std::move(handler));
  return *this;
}

bool GuardedServer::serve_socket(int sock, int assumed_port) {
  return serve(sock, false, assumed_port);
}

GuardedServer::GuardedServer() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

GuardedServer::~GuardedServer() {
  stop_connections();
  ::close(epoll_fd_);
  ::close(wake_fd_);
}

void GuardedServer::stop_connections() {
  {
    std::lock_guard lock(park_mutex_);
    if (parking_stopped_) return;
    parking_stopped_ = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  if (watcher_.joinable()) watcher_.join();
  std::unordered_map<int, std::unique_ptr<Connection>> parked;
  {
    std::lock_guard lock(park_mutex_);
    parked.swap(parked_);
  }
  for (auto& [sock, conn] : parked) finish(sock, false);
  if (resumers_) resumers_->shutdown();
}

bool GuardedServer::process_and_close_socket(int sock) {
  // An answer goes out in several writes (head, then body parts): with
  // Nagle's algorithm the later ones wait for the client's delayed
  // acknowledgement, some 40 ms for every answer after a connection's first.
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto conn = std::make_unique<Connection>();
  conn->sock = sock;
  conn->strm = std::make_unique<ConnectionStream>(sock, limits_, 0, body_rules_);
  conn->requests_left = keep_alive_max_count_;
  park(std::move(conn));
  return true;
}

void GuardedServer::park(std::unique_ptr<Connection> conn) {
  const int sock = conn->sock;
  std::unique_lock lock(park_mutex_);
  if (parking_stopped_ || svr_sock_ == INVALID_SOCKET) {
    lock.unlock();
    conn.reset();
    finish(sock, false);
    return;
  }
  if (!resumers_) resumers_.reset(new_task_queue());
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch_parked(); });
  const auto kept_alive = limits_.idle + limits_.idle_grace;
  conn->idle_until = std::chrono::steady_clock::now() +
                     (conn->fresh ? std::max(limits_.first_request, kept_alive) : kept_alive);
  parked_[sock] = std::move(conn);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.fd = sock;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sock, &ev) != 0) {
    parked_.erase(sock);
    lock.unlock();
    finish(sock, false);
  }
}

void GuardedServer::watch_parked() {
  epoll_event events[256];
  for (;;) {
    const int n = ::epoll_wait(epoll_fd_, events, 256, 100);
    std::vector<std::unique_ptr<Connection>> arriving, ready, expired;
    {
      std::lock_guard lock(park_mutex_);
      if (parking_stopped_) return;
      for (int i = 0; i < n; ++i) {
        const int sock = events[i].data.fd;
        if (sock == wake_fd_) continue;
        auto it = parked_.find(sock);
        if (it == parked_.end()) continue;
        arriving.push_back(std::move(it->second));
        parked_.erase(it);
      }
    }
    // A head is read here as it arrives, without a thread: only a whole
    // head takes one, so a burst of clients that send half a head and stop
    // holds no threads and delays no one.
    std::vector<std::unique_ptr<Connection>> waiting;
    for (auto& conn : arriving) {
      if (conn->strm->read_ahead() == ConnectionStream::HeadProgress::kReady) {
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, conn->sock, nullptr);
        ready.push_back(std::move(conn));
      } else {
        waiting.push_back(std::move(conn));
      }
    }
    {
      std::lock_guard lock(park_mutex_);
      if (parking_stopped_) {
        for (auto& conn : waiting) expired.push_back(std::move(conn));
        waiting.clear();
      }
      for (auto& conn : waiting) {
        // The head must be whole within its limit from its first byte.
        conn->idle_until = conn->strm->head_started() + limits_.head;
        const int sock = conn->sock;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.fd = sock;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, sock, &ev) != 0) {
          expired.push_back(std::move(conn));
          continue;
        }
        parked_[sock] = std::move(conn);
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->second->idle_until <= now) {
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
          // Part of a head came: a thread answers it 408.
          (it->second->strm->has_buffered() ? ready : expired).push_back(std::move(it->second));
          it = parked_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& conn : expired) {
      const int sock = conn->sock;
      conn.reset();
      finish(sock, false);
    }
    for (auto& conn : ready) {
      // std::function needs a copyable callable: the connection travels in
      // a shared pointer and is taken out by the job.
      auto shared = std::make_shared<std::unique_ptr<Connection>>(std::move(conn));
      resumers_->enqueue([this, shared] { resume(std::move(*shared)); });
    }
  }
}

// One request of a connection, from its head to what is left of its body.
GuardedServer::RequestOutcome GuardedServer::serve_request(ConnectionStream& strm, bool last) {
  strm.begin_request();
  bool closed = false;
  const bool ret = process_request(strm, last, closed, nullptr);
  release_large_body(strm);
  // A body the library left unread (it answers a GET without reading
  // one) is skipped when short; else the connection ends, as what is
  // left of it must never be read as a request.
  const bool body_left =
      ret && strm.head_read() && strm.body_unread() && !strm.skip_unread_body(kSkippableBody);
  const bool cut_off = strm.timed_out() || strm.head_too_large() || strm.framing_invalid() ||
                       strm.body_refused() || !strm.head_read() || body_left;
  // A request line that never ended is answered here: the library only
  // answers requests whose first line it has read.
  if (!ret && cut_off && !strm.answered() && strm.request_bytes() > 0) answer_unread(strm);
  return {ret, cut_off, ret && !closed && !cut_off};
}

void GuardedServer::resume(std::unique_ptr<Connection> conn) {
  ConnectionStream& strm = *conn->strm;
  bool cut_off = false;
  bool arrived = true;  // the watcher saw the request begin
  {
    CurrentConnection current(&strm);
    for (; conn->requests_left > 0; --conn->requests_left) {
      if (svr_sock_ == INVALID_SOCKET) break;
      if (!arrived && !strm.has_buffered()) break;
      arrived = false;
      conn->fresh = false;
      const RequestOutcome outcome = serve_request(strm, conn->requests_left == 1);
      cut_off = outcome.cut_off;
      if (!outcome.keep_open) {
        conn->requests_left = 0;
        break;
      }
    }
  }
  // Nothing more yet: the next request is waited for without a thread.
  if (conn->requests_left > 0 && !cut_off && svr_sock_ != INVALID_SOCKET) {
    return park(std::move(conn));
  }
  const int sock = conn->sock;
  conn.reset();
  finish(sock, cut_off);
}

void GuardedServer::finish(int sock, bool cut_off) {
  ::shutdown(sock, SHUT_WR);
  if (cut_off) {
    // What the client still sends is read and dropped for a moment, so the
    // answer is not lost to a reset from closing with unread bytes.
    char sink[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    pollfd pfd{sock, POLLIN, 0};
    while (std::chrono::steady_clock::now() < until && ::poll(&pfd, 1, 50) >= 0) {
      if ((pfd.revents & POLLIN) && ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
      if (pfd.revents & (POLLHUP | POLLERR)) break;
    }
  }
  ::close(sock);
}

// Serves a connection wholly in the calling thread (the fuzzer's socket
// pairs): the same steps as resume(), waiting for each request in place.
bool GuardedServer::serve(int sock, bool while_listening, int assumed_port) {
  ConnectionStream strm(sock, limits_, assumed_port, body_rules_);
  bool ret = false;
  bool cut_off = false;
  {
    CurrentConnection current(&strm);
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (while_listening && svr_sock_ == INVALID_SOCKET) break;
      if (!strm.wait_for_request()) break;
      const RequestOutcome outcome = serve_request(strm, left == 1);
      ret = outcome.answered;
      cut_off = outcome.cut_off;
      if (!outcome.keep_open) break;
    }
  }
  finish(sock, cut_off);
  return ret;
}

void GuardedServer::answer_unread(ConnectionStream& strm) {
  httplib::Request req;
  httplib::Response res;
  // The method and target as far as they came, for the error handler.
  const std::string& line = strm.request_line();
  const auto space = line.find(' ');
  req.method = line.substr(0, space);
  if (space != std::string::npos) {
    req.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  }
  res.status = strm.timed_out() ? 408 : strm.framing_invalid() ? 400 : 414;
  if (error_handler_) error_handler_(req, res);
  std::string head =
      "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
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
