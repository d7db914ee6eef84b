// Parsing of raw request targets. The path is split and percent-decoded here,
// segment by segment, so that an encoded "/" or "\" can never act as a
// separator and no module ever sees a ".." or a NUL.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantir::services {

enum class TargetError {
  kNone,
  kNotOriginForm,  // does not begin with "/"
  kBadEncoding,    // malformed %XY, raw control byte or raw backslash
  kNul,            // a decoded NUL anywhere in the path
  kDotDot,         // a ".." segment, raw or encoded
};

struct Target {
  TargetError error = TargetError::kNone;
  // Decoded segments; empty and "." segments are dropped.
  std::vector<std::string> segments;
  // True when some decoded segment holds "/" or "\": such a path can only be
  // a client route parameter, never a file.
  bool encoded_separator = false;
  bool trailing_slash = false;
  std::string raw_path;
  std::string raw_query;
  std::multimap<std::string, std::string> query;

  bool ok() const { return error == TargetError::kNone; }
  // First value of a query key, or empty.
  std::string query_value(const std::string& key) const;
  bool has_query(const std::string& key) const { return query.count(key) > 0; }
};

Target parse_target(std::string_view raw);

// Percent-decodes; '+' becomes a space when form is true. Returns false on a
// malformed escape (out is then unspecified).
bool percent_decode(std::string_view in, bool form, std::string& out);

// Query string into key/value pairs (form decoding, malformed escapes kept as
// they are).
std::multimap<std::string, std::string> parse_query(std::string_view query);

}  // namespace vantir::services
