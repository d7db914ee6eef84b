// The GTK backend's toolkit-free decisions: what the web view may load, what
// goes to the system's handler, how requests of our scheme are read and how
// replies are written for the page.
#include "shell/gtk/policy.h"

#include <gtest/gtest.h>

#include <string>

namespace vantir::shell::gtk {
namespace {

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
  EXPECT_EQ(origin_of("https://User@Example.org:8443/p?q#f"), "https://example.org:8443");
  EXPECT_EQ(origin_of("about:blank"), "null");
  EXPECT_EQ(origin_of("data:text/html,x"), "null");
  EXPECT_EQ(origin_of(""), "null");
  EXPECT_EQ(origin_of("no scheme"), "null");
}

TEST(SchemeRequests, SplitIntoHostDecodedPathAndRawQuery) {
  std::string host, path, query;
  ASSERT_TRUE(
      split_scheme_uri("vantir-app://localhost/pdf/https%3A%2F%2Fa.org%2Fx%20y.pdf?pdf=a%26b#top",
                       "vantir-app", &host, &path, &query));
  EXPECT_EQ(host, "localhost");
  EXPECT_EQ(path, "/pdf/https://a.org/x y.pdf");
  EXPECT_EQ(query, "pdf=a%26b");

  ASSERT_TRUE(split_scheme_uri("vantir-app://localhost", "vantir-app", &host, &path, &query));
  EXPECT_EQ(path, "/");
  EXPECT_EQ(query, "");
  ASSERT_TRUE(split_scheme_uri("vantir-app://localhost?x", "vantir-app", &host, &path, &query));
  EXPECT_EQ(path, "/");
  EXPECT_EQ(query, "x");
  ASSERT_TRUE(split_scheme_uri("vantir-app://Other/ipc/x", "vantir-app", &host, &path, &query));
  EXPECT_EQ(host, "other");

  EXPECT_FALSE(split_scheme_uri("https://localhost/", "vantir-app", &host, &path, &query));
  EXPECT_FALSE(split_scheme_uri("vantir-app:localhost/", "vantir-app", &host, &path, &query));
}

TEST(SchemeRequests, MalformedEscapesStayLiteral) {
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%00").size(), 1u);
}

TEST(IpcReplies, AreAlwaysParseableEnvelopes) {
  EXPECT_EQ(ipc_envelope({true, "[1,2]", ""}), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(ipc_envelope({true, "", ""}), R"({"ok":true,"value":null})");
  EXPECT_EQ(ipc_envelope({false, "null", "Command nope not found"}),
            R"({"ok":false,"error":"Command nope not found"})");
  // Quotes, backslashes, control characters and stray bytes of an OS error.
  EXPECT_EQ(ipc_envelope({false, "", "a \"b\" \\ c\n\x01"}),
            R"({"ok":false,"error":"a \"b\" \\ c\n\u0001"})");
  EXPECT_EQ(json_quote("caf\xc3\xa9 \xff \xe2\x82"), "\"caf\xc3\xa9 \\ufffd \\ufffd\\ufffd\"");
  EXPECT_EQ(json_quote("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a lone surrogate
  EXPECT_EQ(json_quote("\xf0\x9f\x93\x84"), "\"\xf0\x9f\x93\x84\"");
}

TEST(DownloadSaveRequest, NamesTheFileItsExtensionAndFilter) {
  struct Case {
    const char* suggested;
    const char* mime;
    const char* name;
    const char* extension;
    const char* filter;
  };
  const Case cases[] = {
      {"merged_2026-12-18.pdf", "application/pdf", "merged_2026-12-18.pdf", "pdf", "PDF Documents"},
      // The name's own extension wins over the media type, in any case.
      {"Scan.PDF", "application/octet-stream", "Scan.PDF", "PDF", "PDF Documents"},
      {"page.jpeg", "", "page.jpeg", "jpeg", "JPEG Images"},
      {"notes.vpdf", "application/zip", "notes.vpdf", "vpdf", "VPDF Files"},
      // No extension: the media type's, parameters ignored.
      {"report", "application/pdf; charset=binary", "report", "pdf", "PDF Documents"},
      {"picture", "IMAGE/PNG", "picture", "png", "PNG Images"},
      {"data", "application/octet-stream", "data", "", "All Files"},
      {"archive.tar.gz", "", "archive.tar.gz", "gz", "All Files"},
      // Hidden-file names and a trailing dot name no extension.
      {".profile", "", ".profile", "", "All Files"},
      {"ends.", "", "ends.", "", "All Files"},
      // A name, never a path; none at all gets one.
      {"../../.bashrc", "", ".._.._.bashrc", "bashrc", "All Files"},
      {"a\\b.pdf", "", "a_b.pdf", "pdf", "PDF Documents"},
      {"", "application/pdf", "download", "pdf", "PDF Documents"},
  };
  for (const Case& c : cases) {
    const SaveDialogRequest request = download_save_request(c.suggested, c.mime);
    EXPECT_EQ(request.default_filename, c.name) << c.suggested;
    EXPECT_EQ(request.extension, c.extension) << c.suggested;
    EXPECT_EQ(request.filter_name, c.filter) << c.suggested;
  }
}

}  // namespace
}  // namespace vantir::shell::gtk
