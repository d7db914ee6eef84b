/*
 * Checks how parse_target splits a raw request target into decoded path segments and query values.
 * A table drives the path side, covering dot segments, escapes and refusals, and one long target
 * drives the query side. Both rely on the target being split at its raw separators before anything
 * is decoded, so an encoded separator stays inside its segment or value.
 */
#include "lib/http/http_target.h"

#include <gtest/gtest.h>

namespace vantir::services {
namespace {

struct TargetCase {
  const char* raw;
  TargetError error;
  std::vector<std::string> segments;
  // True when an escape decoded to a slash or backslash inside a segment: "/..%2Fetc%2Fpasswd" is
  // the one segment "../etc/passwd", not a step upwards.
  bool encoded_separator;
};

TEST(ParseTarget, DecodesSegmentsAndRefusesEscapes) {
  const std::vector<TargetCase> cases = {
      {"/", TargetError::kNone, {}, false},
      {"/index.html", TargetError::kNone, {"index.html"}, false},
      {"/a//b/./c/", TargetError::kNone, {"a", "b", "c"}, false},
      {"/with%20space.pdf?x=1", TargetError::kNone, {"with space.pdf"}, false},
      {"/a+b", TargetError::kNone, {"a+b"}, false},  // '+' is literal in a path
      {"/pdf/https%3A%2F%2Fexample.com%2Fa.pdf",
       TargetError::kNone,
       {"pdf", "https://example.com/a.pdf"},
       true},
      {"/x%5Cy", TargetError::kNone, {"x\\y"}, true},
      {"/..%2Fetc%2Fpasswd", TargetError::kNone, {"../etc/passwd"}, true},
      {"/../etc/passwd", TargetError::kDotDot, {}, false},
      {"/a/%2e%2e/b", TargetError::kDotDot, {}, false},
      {"/a/%2E./b", TargetError::kDotDot, {}, false},
      {"/a/..", TargetError::kDotDot, {}, false},
      {"/a%00.html", TargetError::kNul, {}, false},
      {"/a%2", TargetError::kBadEncoding, {}, false},
      {"/a%zz", TargetError::kBadEncoding, {}, false},
      {"/a\\..\\b", TargetError::kBadEncoding, {}, false},
      {"/a\tb", TargetError::kBadEncoding, {}, false},
      {"index.html", TargetError::kNotOriginForm, {}, false},
      {"http://127.0.0.1/x", TargetError::kNotOriginForm, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Target t = parse_target(c.raw);
    EXPECT_EQ(t.error, c.error);
    // For a refused target only the error counts; the other columns of those rows are not
    // compared.
    if (c.error == TargetError::kNone) {
      EXPECT_EQ(t.segments, c.segments);
      EXPECT_EQ(t.encoded_separator, c.encoded_separator);
    }
  }
}

TEST(ParseTarget, QueryIsFormDecodedAndKeepsEncodedLinksWhole) {
  Target t = parse_target(
      "/relay/a/?url=http%3A%2F%2F127.0.0.1%3A8%2Fa.pdf%3Fx%3D1%26y%3D2&b=c+d&bad=%zz");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.query_value("url"), "http://127.0.0.1:8/a.pdf?x=1&y=2");
  EXPECT_EQ(t.query_value("b"), "c d");
  // A malformed escape in the query stays as written, while in the path it refuses the whole
  // target.
  EXPECT_EQ(t.query_value("bad"), "%zz");
  EXPECT_FALSE(t.has_query("missing"));
  EXPECT_TRUE(t.trailing_slash);
}

}  // namespace
}  // namespace vantir::services
