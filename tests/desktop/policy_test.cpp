// The GTK backend's toolkit-free decisions: what the web view may load, what
// goes to the system's handler, how requests of our scheme are read and how
// replies are written for the page.
#include "shell/gtk/policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vantir::shell::gtk {
namespace {

// Written without a final slash, the form origin_of returns.
constexpr char kOrigin[] = "vantir-app://localhost";

TEST(NavigationPolicy, KeepsTheViewOnItsOwnOrigin) {
  struct Case {
    const char* uri;
    bool click;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"vantir-app://localhost/", false, NavigationVerdict::kAllow},
      {"vantir-app://localhost", false, NavigationVerdict::kAllow},
      {"vantir-app://localhost/pdf/https%3A%2F%2Fx.org%2Fa.pdf", true, NavigationVerdict::kAllow},
      {"vantir-app://localhost?pdf=x", false, NavigationVerdict::kAllow},
      {"VANTIR-APP://LOCALHOST/help", false, NavigationVerdict::kAllow},
      {"about:blank", false, NavigationVerdict::kAllow},
      {"about:srcdoc", false, NavigationVerdict::kAllow},
      {"blob:vantir-app://localhost/4f1c", false, NavigationVerdict::kAllow},
      // Look-alikes of the origin are other origins.
      {"vantir-app://localhost.evil.org/", false, NavigationVerdict::kRefuse},
      {"vantir-app://localhost:8080/", false, NavigationVerdict::kRefuse},
      {"vantir-app://localhost@evil.org/", false, NavigationVerdict::kRefuse},
      {"vantir-app://other/", true, NavigationVerdict::kRefuse},
      {"blob:https://evil.org/4f1c", false, NavigationVerdict::kRefuse},
      // Web links leave only when the user clicked them, and then to the system.
      {"https://example.org/a?b=c&d", true, NavigationVerdict::kOpenExternally},
      {"http://example.org/", true, NavigationVerdict::kOpenExternally},
      {"mailto:a@example.org", true, NavigationVerdict::kOpenExternally},
      {"tel:+431234", true, NavigationVerdict::kOpenExternally},
      {"https://example.org/", false, NavigationVerdict::kRefuse},
      // Never handed to the system, clicked or not.
      {"file:///etc/passwd", true, NavigationVerdict::kRefuse},
      {"file:///home/u/dropped.pdf", false, NavigationVerdict::kRefuse},
      {"data:text/html,<script>1</script>", true, NavigationVerdict::kRefuse},
      {"javascript:alert(1)", true, NavigationVerdict::kRefuse},
      {"ftp://example.org/", true, NavigationVerdict::kRefuse},
      {"vantirpdf://open?x", true, NavigationVerdict::kRefuse},
      {"", true, NavigationVerdict::kRefuse},
  };
  for (const Case& c : cases) {
    // All rows share this line, so the address is printed to show which one failed.
    EXPECT_EQ(classify_navigation(c.uri, kOrigin, c.click), c.verdict) << c.uri;
  }
}

TEST(NavigationPolicy, ExternalLinksAreWebMailAndTelephoneOnly) {
  EXPECT_TRUE(is_external_link("https://example.org"));
  EXPECT_TRUE(is_external_link("HTTP://example.org"));
  EXPECT_TRUE(is_external_link("mailto:x@y.z"));
  EXPECT_FALSE(is_external_link("https://"));
  EXPECT_FALSE(is_external_link("https:example.org"));
  EXPECT_FALSE(is_external_link("mailto:"));
  EXPECT_FALSE(is_external_link("file:///x"));
  EXPECT_FALSE(is_external_link("about:blank"));
  EXPECT_FALSE(is_external_link("/relative/path"));
}

TEST(Origins, AreSchemeHostAndPort) {
  EXPECT_EQ(origin_of("vantir-app://localhost/index.html"), "vantir-app://localhost");
  EXPECT_EQ(origin_of("vantir-app://localhost"), "vantir-app://localhost");
  // User name, path, query and fragment are dropped and the host is lower-cased, while the port
  // stays, because another port is another origin.
  EXPECT_EQ(origin_of("https://User@Example.org:8443/p?q#f"), "https://example.org:8443");
  // Addresses without a host, and text that is no address, give the word "null", which can never
  // equal a real origin such as kOrigin.
  EXPECT_EQ(origin_of("about:blank"), "null");
  EXPECT_EQ(origin_of("data:text/html,x"), "null");
  EXPECT_EQ(origin_of(""), "null");
  EXPECT_EQ(origin_of("no scheme"), "null");
}

TEST(SchemeRequests, SplitIntoHostDecodedPathAndRawQuery) {
  std::string host, path, query;
  // The path comes back decoded but the query raw: with %26 decoded, "pdf=a%26b" would become
  // "pdf=a&b" and read as two parameters. The fragment "#top" appears in neither.
  ASSERT_TRUE(
      split_scheme_uri("vantir-app://localhost/pdf/https%3A%2F%2Fa.org%2Fx%20y.pdf?pdf=a%26b#top",
                       "vantir-app", &host, &path, &query));
  EXPECT_EQ(host, "localhost");
  EXPECT_EQ(path, "/pdf/https://a.org/x y.pdf");
  EXPECT_EQ(query, "pdf=a%26b");

  // The same three strings are reused on purpose: path and query still hold the values of the call
  // before, so this also shows that a missing part is overwritten with "/" or an empty text.
  ASSERT_TRUE(split_scheme_uri("vantir-app://localhost", "vantir-app", &host, &path, &query));
  EXPECT_EQ(path, "/");
  EXPECT_EQ(query, "");
  ASSERT_TRUE(split_scheme_uri("vantir-app://localhost?x", "vantir-app", &host, &path, &query));
  EXPECT_EQ(path, "/");
  EXPECT_EQ(query, "x");
  ASSERT_TRUE(split_scheme_uri("vantir-app://Other/ipc/x", "vantir-app", &host, &path, &query));
  EXPECT_EQ(host, "other");

  // Another scheme, or our own without "//", makes the split fail. Only the return value is
  // checked, so callers should not count on the output strings after a false.
  EXPECT_FALSE(split_scheme_uri("https://localhost/", "vantir-app", &host, &path, &query));
  EXPECT_FALSE(split_scheme_uri("vantir-app:localhost/", "vantir-app", &host, &path, &query));
}

TEST(SchemeRequests, MalformedEscapesStayLiteral) {
  // %41 is "A" and %4a is "J", so lower-case hex digits count. "%zz" is not hex and "%4" is one
  // digit short; both are copied as they stand.
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // The result is one NUL byte, not an empty text. The size is checked because a comparison with a
  // C string literal would stop at the NUL.
  EXPECT_EQ(percent_decode("%00").size(), 1u);
}

TEST(IpcReplies, AreAlwaysParseableEnvelopes) {
  // The value is JSON text already and goes in unquoted. An empty value becomes null, as the next
  // check shows, since {"ok":true,"value":} would not parse. In an error reply the value is left
  // out.
  EXPECT_EQ(ipc_envelope({true, "[1,2]", ""}), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(ipc_envelope({true, "", ""}), R"({"ok":true,"value":null})");
  EXPECT_EQ(ipc_envelope({false, "null", "Command nope not found"}),
            R"({"ok":false,"error":"Command nope not found"})");
  // Quotes, backslashes, control characters and stray bytes of an OS error.
  EXPECT_EQ(ipc_envelope({false, "", "a \"b\" \\ c\n\x01"}),
            R"({"ok":false,"error":"a \"b\" \\ c\n\u0001"})");
  // The valid two-byte character passes unchanged. \xff can never occur in UTF-8, and \xe2\x82 is
  // a three-byte character without its last byte; each stray byte gets a replacement character of
  // its own, hence one and then two.
  EXPECT_EQ(json_quote("caf\xc3\xa9 \xff \xe2\x82"), "\"caf\xc3\xa9 \\ufffd \\ufffd\\ufffd\"");
  EXPECT_EQ(json_quote("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a lone surrogate
  EXPECT_EQ(json_quote("\xf0\x9f\x93\x84"), "\"\xf0\x9f\x93\x84\"");
}

TEST(DownloadNames, AreNamesNeverPaths) {
  struct Case {
    // A std::string because one row has a NUL inside: built with its length of 12, it keeps the
    // part after the NUL, which a C string would lose.
    std::string suggested;
    const char* mime;
    const char* name;
  };
  // Dots and spaces at the front are dropped, then separators and control characters become "_":
  // "../../.bashrc" loses its first two dots and ends as "_.._.bashrc". When nothing is left, as
  // with "..", the name is "download", and the media type can still add its extension, as in
  // "download.pdf".
  const Case cases[] = {
      {"merged_2026-12-18.pdf", "application/pdf", "merged_2026-12-18.pdf"},
      // The name's own extension is kept, in any case.
      {"Scan.PDF", "application/octet-stream", "Scan.PDF"},
      {"archive.tar.gz", "application/pdf", "archive.tar.gz"},
      {"v1.2 final.pdf", "", "v1.2 final.pdf"},
      // No extension: the media type's, parameters ignored; else none.
      {"report", "application/pdf; charset=binary", "report.pdf"},
      {"picture", "IMAGE/PNG", "picture.png"},
      {"ends.", "application/pdf", "ends.pdf"},
      {"data", "application/octet-stream", "data"},
      {"markdown", "", "markdown"},
      // A name, never a path, a folder above or a hidden file.
      {"../../.bashrc", "", "_.._.bashrc"},
      {"/etc/passwd", "", "_etc_passwd"},
      {"a\\b.pdf", "", "a_b.pdf"},
      {"..", "", "download"},
      {".", "application/pdf", "download.pdf"},
      {".profile", "", "profile"},
      {"  .. /x.pdf", "", "_x.pdf"},
      {std::string("cut\0here.pdf", 12), "", "cut_here.pdf"},
      {"line\nbreak\t.pdf", "", "line_break_.pdf"},
      {"", "application/pdf", "download.pdf"},
      {"", "", "download"},
  };
  for (const Case& c : cases) {
    const std::string name = download_file_name(c.suggested, c.mime);
    EXPECT_EQ(name, c.name) << c.suggested;
    EXPECT_EQ(name.find('/'), std::string::npos) << c.suggested;
  }
  // A long name is cut to fit a file system's names, its extension and its
  // characters whole.
  std::string long_name;
  // 150 times two bytes plus ".pdf" makes 304 bytes, well over the 255 that common file systems
  // allow for a name.
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa9";  // "é", two bytes each
  const std::string cut = download_file_name(long_name + ".pdf", "application/pdf");
  // Room is kept for the number a taken name may get: " (9999)" is 7 bytes, so the cut name may
  // have at most 248.
  EXPECT_LE(cut.size() + std::string(" (9999)").size(), 255u);
  // A cut between the two bytes of a character would leave half of one before ".pdf".
  EXPECT_TRUE(cut.ends_with("\xc3\xa9.pdf")) << cut;
}

// Number 0 means the name as it is. Other numbers go before the last dot only, so "archive.tar.gz"
// becomes "archive.tar (1).gz", and in "profile." the final dot stays at the end.
TEST(DownloadNames, ATakenNameGetsTheNextNumber) {
  struct Case {
    const char* name;
    int n;
    const char* numbered;
  };
  const Case cases[] = {
      {"merged.pdf", 0, "merged.pdf"},
      {"merged.pdf", 1, "merged (1).pdf"},
      {"merged.pdf", 12, "merged (12).pdf"},
      {"notes", 2, "notes (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"profile.", 1, "profile (1)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, c.n), c.numbered) << c.name << " " << c.n;
  }
}

// Made exclusively: an existing file, and a link an attacker left under the
// next name, are never opened; each call gets a new, empty file.
TEST(DownloadNames, FreeFilesAreMadeWithoutReplacingAnything) {
  // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vantir-downloads-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  // ASSERT_NE returns from the function it stands in, which must return void. Here that is the
  // lambda, so a failed `put` is reported but the test itself goes on.
  const auto put = [](const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
  };
  const auto read = [](const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
      std::fclose(file);
    }
    return text;
  };
  put(folder + "/merged.pdf", "first");
  put(folder + "/elsewhere.txt", "kept");
  // The link takes the name the first attempt after "merged.pdf" would use. Opening it for writing
  // would follow it into elsewhere.txt, which is why that file's text is checked again at the end.
  ASSERT_EQ(::symlink((folder + "/elsewhere.txt").c_str(), (folder + "/merged (1).pdf").c_str()),
            0);
  std::string error;
  const std::vector<std::string> expected = {folder + "/merged (2).pdf",
                                             folder + "/merged (3).pdf"};
  // The first call finds the plain name and number 1 taken and makes number 2. That file stays on
  // disk, so the same request then has to give number 3.
  for (const auto& want : expected) {
    const auto made = create_free_file(folder, "merged.pdf", &error);
    ASSERT_TRUE(made.has_value()) << error;
    EXPECT_EQ(*made, want);
    EXPECT_EQ(read(*made), "");
  }
  EXPECT_EQ(read(folder + "/merged.pdf"), "first");
  EXPECT_EQ(read(folder + "/elsewhere.txt"), "kept");
  const auto fresh = create_free_file(folder, "notes", &error);
  EXPECT_EQ(fresh, folder + "/notes");
  // A folder that cannot be written: the system's reason, and no path.
  EXPECT_FALSE(create_free_file(folder + "/missing", "x.pdf", &error).has_value());
  // This is the system's text for ENOENT; comparing the whole string shows that nothing was put
  // before or after it.
  EXPECT_EQ(error, "No such file or directory");
  // rmdir removes only an empty folder, so each file made above has to be listed, the numbered
  // ones too. unlink on "merged (1).pdf" removes the link itself and not its target.
  for (const char* name : {"merged.pdf", "merged (1).pdf", "merged (2).pdf", "merged (3).pdf",
                           "elsewhere.txt", "notes"}) {
    ::unlink((folder + "/" + name).c_str());
  }
  ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace vantir::shell::gtk
