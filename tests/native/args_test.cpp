/*
 * Checks how command arguments are read from a JSON record, which text a refused argument
 * produces, and two helpers that write JSON text. Refusals are compared as whole strings, so the
 * key, the command and the reason are all fixed. A small wrapper turns a throw into its text,
 * which lets accepted and refused input go through the same comparison.
 */
#include "shell/args.h"

#include <gtest/gtest.h>

namespace vantir::shell {
namespace {

using nlohmann::json;

// Any exception other than InvalidArgs passes through and fails the test, so a wrong type is not
// mistaken for a refusal.
std::string rejection(const std::function<void()>& f) {
  try {
    f();
  } catch (const InvalidArgs& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(CommandArgs, MissingAndMistypedKeysGiveTheShellsTexts) {
  const json record = {{"filePath", 5}, {"name", "x"}, {"none", nullptr}};
  CommandArgs args("read_file_content", record);
  EXPECT_EQ(rejection([&] { args.string("url"); }),
            "invalid args `url` for command `read_file_content`: command read_file_content "
            "missing required key url");
  EXPECT_EQ(rejection([&] { args.string("filePath"); }),
            "invalid args `filePath` for command `read_file_content`: invalid type: integer `5`, "
            "expected a string");
  // A key that is present with null is a type error, not a missing key.
  EXPECT_EQ(rejection([&] { args.string("none"); }),
            "invalid args `none` for command `read_file_content`: invalid type: null, expected a "
            "string");
  EXPECT_EQ(args.string("name"), "x");
  // A record that is not an object has no keys at all.
  const json not_object = json::array({1});
  EXPECT_EQ(rejection([&] { CommandArgs("c", not_object).string("k"); }),
            "invalid args `k` for command `c`: command c missing required key k");
}

TEST(CommandArgs, ByteArraysAcceptOnlyIntegersFrom0To255) {
  struct Case {
    json content;
    std::string reason;  // empty: accepted
  };
  // The first unfit element is the one reported: in [1, -1] the 1 passes and -1 is named. 256 has
  // the right type but a wrong value, while 1.5 is refused for its type and not rounded.
  const std::vector<Case> cases = {
      {json::array({0, 1, 255}), ""},
      {json::array(), ""},
      {json::array({256}), "invalid value: integer `256`, expected u8"},
      {json::array({1, -1}), "invalid value: integer `-1`, expected u8"},
      {json::array({1.5}), "invalid type: floating point `1.5`, expected u8"},
      {json::array({"7"}), "invalid type: string \"7\", expected u8"},
      {json::array({nullptr}), "invalid type: null, expected u8"},
      {"abc", "invalid type: string \"abc\", expected a sequence"},
      {json::object(), "invalid type: map, expected a sequence"},
      {true, "invalid type: boolean `true`, expected a sequence"},
  };
  for (const auto& c : cases) {
    const json record = {{"content", c.content}};
    CommandArgs args("export_file", record);
    const std::string got = rejection([&] { args.bytes("content"); });
    if (c.reason.empty()) {
      EXPECT_EQ(got, "<accepted>") << c.content;
    } else {
      EXPECT_EQ(got, "invalid args `content` for command `export_file`: " + c.reason) << c.content;
    }
  }
  const json record = {{"content", json::array({0, 128, 255})}};
  EXPECT_EQ(CommandArgs("export_file", record).bytes("content"),
            (std::vector<std::uint8_t>{0, 128, 255}));
}

TEST(BytesToJsonArray, MatchesTheJsonWriter) {
  std::vector<std::uint8_t> all(256);
  // Holds each byte value once, so numbers of one, two and three digits are all compared.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(bytes_to_json_array(all.data(), all.size()), json(all).dump());
  // A null pointer with length zero is valid input; data() of an empty vector may return one.
  EXPECT_EQ(bytes_to_json_array(nullptr, 0), "[]");
}

TEST(ToJsonText, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The byte 0xff never occurs in UTF-8, and nlohmann's dump() throws on it by default. Here it
  // becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(json_string("a\xff"), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vantir::shell
