// A strict reading of HTTP/1.1 messages on one connection, apart from the
// server's own: how many requests the client's bytes hold when every
// ambiguity ends the reading, and which answers the server's bytes hold. The
// fuzzer compares the two: an answer beyond the requests is a request the
// server found where a strict reader (a proxy in front) sees body bytes.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vantir::fuzz {

struct Requests {
  std::vector<std::string> methods;  // of each request read, in order
  // Answers the server may give: the requests read, and one more for a
  // request cut off at the end of the input (refused or timed out).
  size_t answers_allowed = 0;
};

struct Answers {
  std::vector<int> statuses;  // final answers only (no 1xx)
};

namespace detail {

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Skips a chunked body at `pos`; false when it is malformed or cut off.
inline bool skip_chunked(std::string_view in, size_t& pos) {
  for (;;) {
    const auto eol = in.find("\r\n", pos);
    if (eol == std::string_view::npos) return false;
    const std::string size_text =
        trim(in.substr(pos, eol - pos).substr(0, in.substr(pos, eol - pos).find(';')));
    if (size_text.empty() || size_text.size() > 15 ||
        size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    const size_t size = std::strtoull(size_text.c_str(), nullptr, 16);
    pos = eol + 2;
    if (size == 0) {
      // Trailer lines up to an empty one.
      for (;;) {
        const auto end = in.find("\r\n", pos);
        if (end == std::string_view::npos) return false;
        const bool empty = end == pos;
        pos = end + 2;
        if (empty) return true;
      }
    }
    if (pos + size + 2 > in.size() || in.substr(pos + size, 2) != "\r\n") return false;
    pos += size + 2;
  }
}

}  // namespace detail

inline Requests read_requests(std::string_view in) {
  Requests out;
  size_t pos = 0;
  while (pos < in.size()) {
    const auto head_end = in.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) {
      ++out.answers_allowed;  // a head cut off
      return out;
    }
    const std::string_view head = in.substr(pos, head_end - pos);
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    out.methods.emplace_back(line.substr(0, line.find(' ')));
    ++out.answers_allowed;
    bool valid = true;
    std::string length;
    bool chunked = false, coded = false;
    size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (valid && at < head.size()) {
      auto next = head.find("\r\n", at);
      if (next == std::string_view::npos) next = head.size();
      const std::string_view field = head.substr(at, next - at);
      at = next + 2;
      const auto colon = field.find(':');
      if (colon == std::string_view::npos || colon == 0 || field.find_first_of(" \t\r\n") < colon ||
          field.find('\n') != std::string_view::npos) {
        valid = false;
        break;
      }
      const std::string name = detail::lower(field.substr(0, colon));
      const std::string value = detail::trim(field.substr(colon + 1));
      if (name == "content-length") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            value.size() > 15 || (!length.empty() && std::stoull(length) != std::stoull(value))) {
          valid = false;
        }
        length = value;
      } else if (name == "transfer-encoding") {
        coded = true;
        chunked = detail::lower(value) == "chunked";
      }
    }
    if (!valid || (coded && (!length.empty() || !chunked))) return out;  // refused; the end
    pos = head_end + 4;
    if (chunked) {
      if (!detail::skip_chunked(in, pos)) return out;
    } else if (!length.empty()) {
      const size_t n = std::stoull(length);
      if (n > in.size() - pos) return out;  // a body cut off
      pos += n;
    }
  }
  return out;
}

// `methods`: of the requests in order (an answer to HEAD has no body).
inline Answers read_answers(std::string_view in, const std::vector<std::string>& methods) {
  Answers out;
  size_t pos = 0;
  while (pos < in.size()) {
    if (in.substr(pos, 9) != "HTTP/1.1 ") return out;
    const auto head_end = in.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return out;
    const int status = std::atoi(std::string(in.substr(pos + 9, 3)).c_str());
    const std::string head = detail::lower(in.substr(pos, head_end - pos));
    pos = head_end + 4;
    if (status >= 100 && status < 200) continue;  // interim: the same request's
    const size_t index = out.statuses.size();
    out.statuses.push_back(status);
    const bool head_request = index < methods.size() && methods[index] == "HEAD";
    if (head_request || status == 204 || status == 304) continue;
    if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      if (!detail::skip_chunked(in, pos)) return out;
      continue;
    }
    const auto length_at = head.find("\r\ncontent-length:");
    if (length_at == std::string::npos) return out;  // to the end of the stream
    const size_t n = std::strtoull(head.c_str() + length_at + 17, nullptr, 10);
    if (n > in.size() - pos) return out;
    pos += n;
  }
  return out;
}

}  // namespace vantir::fuzz
