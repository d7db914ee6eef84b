// The services' command line: what it takes, what it refuses and how.
#include "lib/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantir::services {
namespace {

// One command line and its expected outcome, either accepted or refused.
struct Case {
  std::vector<std::string> args;  // after --web-root /srv/web
  // Empty: accepted, and `holds` must be true of the options. Otherwise a
  // text the error must contain, naming what was wrong.
  std::string error;
  // Rows that expect an error leave this out. An accepted row must set it, because calling an
  // empty std::function throws.
  std::function<bool(const Options&)> holds = nullptr;
};

// Quotes each argument, so that an empty one or one with a leading space can be seen in a
// failure's trace.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + ("'" + a + "'");
  return out;
}

TEST(Options, TakesTheRealOptionsAndTheTestFaultsOnlyThroughTheirOwnOption) {
  const std::vector<Case> cases = {
      {{"--port", "0"}, "", [](auto& o) { return o.port == 0 && o.web_root == "/srv/web"; }},
      {{"--port", "8080"}, "", [](auto& o) { return o.port == 8080; }},
      {{"--port=8081"}, "", [](auto& o) { return o.port == 8081; }},
      // A later value wins, so callers can add to run-web's options.
      {{"--port", "1", "--port", "2"}, "", [](auto& o) { return o.port == 2; }},
      {{"--port", "0", "--allow-test-host", "Docs.Example", "--allow-test-host", "b"},
       "",
       [](auto& o) {
         // Hosts add up in the order given, where a repeated --port replaces the earlier value,
         // and they are stored in lower case: "Docs.Example" becomes "docs.example".
         return o.fetch.test_hosts == std::vector<std::string>{"docs.example", "b"};
       }},
      {{"--port", "0", "--allow-origin", "https://a.example", "--allow-origin", "https://b"},
       "",
       [](auto& o) {
         // The app's own origin is there from the start and stays first; given origins are
         // appended, so two options make three entries.
         auto& v = o.backend.allowed_origins;
         return v.size() == 3 && v[0] == "vantir-app://localhost" && v[1] == "https://a.example" &&
                v[2] == "https://b";
       }},
      {{"--port", "0", "--fetch-timeout-ms", "1500", "--fetch-max-bytes", "4096"},
       "",
       [](auto& o) {
         return o.fetch.timeout == std::chrono::milliseconds(1500) && o.fetch.max_bytes == 4096;
       }},
      {{"--port", "0", "--data-dir", "/srv/data", "--search-index", "/srv/index"},
       "",
       [](auto& o) { return o.backend.data_dir == "/srv/data" && o.search_index == "/srv/index"; }},
      {{"--port", "0"},
       "",
       [](auto& o) {
         // No forced reply is different from an empty one: here it is unset, while "docx-reply="
         // further down sets it to an empty text, which is a reply to send.
         return !o.relay_a_down && !o.relay_b_down && !o.word_conversion.forced_reply;
       }},
      {{"--port", "0", "--test-fault", "relay-a-down"},
       "",
       [](auto& o) { return o.relay_a_down && !o.relay_b_down; }},
      {{"--port", "0", "--test-fault", "relay-b-down", "--test-fault", "docx-reply=a, b=c"},
       "",
       [](auto& o) {
         // Faults may be combined, and the reply is everything after the first '=': "docx-reply=a,
         // b=c" gives "a, b=c", with its comma and second '=' kept.
         return !o.relay_a_down && o.relay_b_down && o.word_conversion.forced_reply == "a, b=c";
       }},
      {{"--port", "0", "--test-fault=docx-reply="},
       "",
       [](auto& o) { return o.word_conversion.forced_reply == ""; }},
      // The faults by their old names of their own are gone from the real
      // command line.
      {{"--port", "0", "--relay-a-down"}, "--relay-a-down"},
      {{"--port", "0", "--relay-b-down"}, "--relay-b-down"},
      {{"--port", "0", "--docx-reply", "text"}, "--docx-reply"},
      {{"--port", "0", "--test-fault", "relay-c-down"}, "relay-c-down"},
      {{"--port", "0", "--test-fault", "docx-reply"}, "docx-reply"},
      {{"--port", "0", "--bogus"}, "--bogus"},
      {{"--port", "0", "stray"}, "stray"},
      {{"--port", "0", "--settings", "a.env", "b.env"}, "b.env"},
      {{}, "--port"},
      {{"--port"}, "--port"},
      {{"--port", "65536"}, "65536"},
      {{"--port", "-1"}, "-1"},
      {{"--port", "0x10"}, "0x10"},
      {{"--port", " 80"}, "--port"},
      {{"--port", "80x"}, "80x"},
      {{"--port", ""}, "--port"},
      {{"--port", "0", "--fetch-max-bytes", "0"}, "--fetch-max-bytes"},
      {{"--port", "0", "--fetch-timeout-ms", "1e3"}, "1e3"},
      {{"--port", "0", "--docx-conversions", "100001"}, "100001"},
      {{"--port", "0", "--upload-idle-seconds", "1.5"}, "1.5"},
      {{"--port", "0", "--consent-region", "mars"}, "mars"},
  };
  for (const auto& c : cases) {
    // The web root comes first in every row, so a row without --port fails for the port alone.
    std::vector<std::string> args = {"--web-root", "/srv/web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(joined(args));
    ParsedOptions parsed = parse_options(args);
    EXPECT_FALSE(parsed.help);
    if (c.error.empty()) {
      // Stops the test here, because the options of a refused command line say nothing about the
      // row's condition.
      ASSERT_EQ(parsed.error, "");
      EXPECT_TRUE(c.holds(parsed.options));
    } else {
      // Only a part of the message is compared, the option or value at fault, so the wording
      // around it can change freely.
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
  }
}

TEST(Options, HelpIsAskedForAndNamesTheTestOptionAsSuch) {
  // Help is recognised without the required options, as in the first two lists, and also after
  // other options, as in the third.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--port", "0", "--help"}}) {
    ParsedOptions parsed = parse_options(args);
    EXPECT_TRUE(parsed.help) << joined(args);
  }
  const std::string text = usage();
  for (const char* option : {"--web-root", "--port", "--data-dir", "--settings", "--search-index",
                             "--allow-test-host", "--upload-idle-seconds", "--test-fault"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // The leading dashes matter: the usage text may name relay-a-down as a value of --test-fault,
  // but not as an option of its own.
  EXPECT_EQ(text.find("--relay-a-down"), std::string::npos);
  EXPECT_EQ(text.find("--docx-reply"), std::string::npos);
}

}  // namespace
}  // namespace vantir::services
