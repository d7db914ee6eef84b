/*
 * Turns a raw request target into decoded path segments and query pairs. parse_target cuts off the
 * fragment, then the query, and splits the path on literal slashes before each piece is decoded
 * once. A fault in the path ends the walk with the error set and the segments found so far left in
 * place, so callers check ok() before using them. The query goes through a forgiving decoder and
 * sets no error.
 */
#include "http_target.h"

namespace vantir::services {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape that is cut off or not hex is copied as plain text: "a%zz+b" gives "a%zz b".
std::string lenient_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
               hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool percent_decode(std::string_view in, bool form, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie inside the input: "%4" fails here, while "%41" passes with i + 2 = 2
      // below its size of 3.
      if (i + 2 >= in.size()) return false;
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (form && c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::multimap<std::string, std::string> parse_query(std::string_view query) {
  std::multimap<std::string, std::string> result;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    // Split before decoding, so an encoded "%26" or "%3D" stays inside its key or value.
    std::string_view pair = query.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string_view key = pair.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      result.emplace(lenient_decode(key), lenient_decode(value));
    }
    pos = amp + 1;
  }
  return result;
}

std::string Target::query_value(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

Target parse_target(std::string_view raw) {
  Target t;
  size_t hash = raw.find('#');
  // Cut first, since a "?" after the "#" belongs to the fragment and starts no query.
  if (hash != std::string_view::npos) raw = raw.substr(0, hash);
  size_t q = raw.find('?');
  std::string_view path = raw.substr(0, q);
  if (q != std::string_view::npos) {
    t.raw_query = std::string(raw.substr(q + 1));
    t.query = parse_query(t.raw_query);
  }
  t.raw_path = std::string(path);
  if (path.empty() || path.front() != '/') {
    t.error = TargetError::kNotOriginForm;
    return t;
  }
  // Where plain char is signed, bytes from 0x80 up would be negative and be refused as control
  // bytes, hence unsigned char.
  for (unsigned char c : path) {
    if (c < 0x21 || c == 0x7f || c == '\\') {
      t.error = TargetError::kBadEncoding;
      return t;
    }
  }
  t.trailing_slash = path.size() > 1 && path.back() == '/';
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view raw_segment = path.substr(pos, slash - pos);
    pos = slash + 1;
    std::string segment;
    if (!percent_decode(raw_segment, false, segment)) {
      t.error = TargetError::kBadEncoding;
      return t;
    }
    if (segment.find('\0') != std::string::npos) {
      t.error = TargetError::kNul;
      return t;
    }
    // Compared after decoding, so "%2e%2e" is refused too, while "%252e%252e" becomes the plain
    // text "%2e%2e" and is kept.
    if (segment == "..") {
      t.error = TargetError::kDotDot;
      return t;
    }
    if (segment.empty() || segment == ".") continue;
    if (segment.find_first_of("/\\") != std::string::npos) t.encoded_separator = true;
    t.segments.push_back(std::move(segment));
  }
  return t;
}

}  // namespace vantir::services
