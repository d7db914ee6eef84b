// The pieces of the share lookup that the end-to-end tests cannot pin down
// exactly: the password derivation, the page's notion of blanks, expiry
// times and the view tokens.
#include "lib/backend/share_lookup.h"

#include <gtest/gtest.h>

#include "lib/backend/share_record.h"
#include "lib/backend/store.h"
#include "test_support.h"

namespace vantir::services::backend {
namespace {

TEST(PasswordHash, MatchesFixedVectors) {
  // Computed with Python's hashlib.pbkdf2_hmac: the salt is the UTF-8 text of
  // the 32 hex digits, not the 16 bytes they spell.
  EXPECT_EQ(password_hash_hex("correct horse", "0123456789abcdef0123456789abcdef"),
            "6d04755bb4d415fa1632e0e67575c6d441584e52ce7381dec08e30f78fa757ef");
  EXPECT_EQ(
      password_hash_hex("p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93", "00112233445566778899aabbccddeeff"),
      "719643eed7a698a444fb714404db6491520583fd9f24385da42e5b45b81d960d");
}

TEST(TrimLikeJs, RemovesWhatStringTrimRemoves) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  pw  ", "pw"},
      {"\t\n\v\f\r pw\r\n", "pw"},
      {"\xc2\xa0pw\xc2\xa0", "pw"},          // no-break space
      {"\xe3\x80\x80pw\xef\xbb\xbf", "pw"},  // ideographic space, BOM
      {"\xe2\x80\xa8pw\xe2\x80\xa9", "pw"},  // line and paragraph separators
      {"\xe2\x80\x80\xe2\x80\x8apw", "pw"},  // en quad .. hair space
      {"p w", "p w"},
      {"\xe2\x80\x8bpw", "\xe2\x80\x8bpw"},  // zero-width space stays
      {"\xc2\x85pw", "\xc2\x85pw"},          // next line (a control) stays
      {"caf\xc3\xa9 ", "caf\xc3\xa9"},
      {" \xc2\xa0\t", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_like_js(in), out) << in;
}

TEST(IsoTime, ParsesWhatToIsoStringWritesAndOffsets) {
  EXPECT_EQ(parse_iso_time("1970-01-01T00:00:00.000Z"), 0.0);
  EXPECT_EQ(parse_iso_time("2026-03-29T01:00:00.000Z"), 1774746000.0);
  EXPECT_EQ(parse_iso_time("2026-03-29T03:00:00+02:00"), 1774746000.0);
  EXPECT_EQ(parse_iso_time("2024-02-29T12:00:00.500Z"), 1709208000.5);
  for (const char* bad :
       {"tomorrow", "2026-02-30T00:00:00Z", "2026-13-01T00:00:00Z", "2026-01-01",
        "2026-01-01T00:00:00", "2026-01-01T24:00:00Z", "2026-01-01T00:00:00Z trailing"}) {
    EXPECT_FALSE(parse_iso_time(bad)) << bad;
  }
}

TEST(ViewToken, OpensOnlyItsFileUntilItExpires) {
  testing::TempDir dir;
  std::string error;
  auto store = ShareStore::open(dir.path(), error);
  ASSERT_TRUE(store) << error;
  const std::string token = store->issue_view_token("fileA", std::chrono::seconds(60));
  EXPECT_TRUE(store->view_token_opens(token, "fileA"));
  EXPECT_FALSE(store->view_token_opens(token, "fileB"));
  std::string forged = token;
  forged[3] = forged[3] == 'f' ? 'e' : 'f';  // a later expiry, same MAC
  EXPECT_FALSE(store->view_token_opens(forged, "fileA"));
  EXPECT_FALSE(store->view_token_opens(token.substr(0, 40), "fileA"));
  EXPECT_FALSE(
      store->view_token_opens(store->issue_view_token("fileA", std::chrono::seconds(-1)), "fileA"));
  // Another store (another run of the program) does not honour it.
  testing::TempDir other_dir;
  auto other = ShareStore::open(other_dir.path(), error);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->view_token_opens(token, "fileA"));
}

}  // namespace
}  // namespace vantir::services::backend
