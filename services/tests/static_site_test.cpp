/*
 * Builds a small web folder on disk and checks which file or refusal decide_static picks for a
 * request target, then checks the path containment and media type helpers on their own. The
 * fixture lays out the tree and resolves its root before each test that uses it. Each table row is
 * parsed with parse_target first, and the result goes to decide_static together with the
 * navigation flag. No server runs here, so a failure points at the decision itself and not at HTTP
 * handling.
 */
#include "lib/site/static_site.h"

#include <gtest/gtest.h>

#include "lib/http/file_response.h"
#include "lib/http/media_types.h"
#include "test_support.h"

namespace vantir::services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A web build with the shapes that matter: nested assets, a prerendered page
// beside a route-data folder, a directory index, and symlinks in and out.
class StaticSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web.write("index.html", "<!doctype html>index");
    web.write("app.js", "export {}");
    web.write("_app/immutable/assets/pdf.worker.abc.mjs", "worker");
    // The explicit length 3 is needed because the literal starts with a zero byte; built from the
    // pointer alone, the string would be empty.
    web.write("pdfjs/cmaps/UniJIS-UTF16-H.bcmap", std::string("\x00\x01\xff", 3));
    web.write("privacy.html", "privacy page");
    web.write("privacy/__data.json", "{}");
    web.write("docs/index.html", "docs index");
    // Makes a folder that exists but has no index.html, so "/empty" must end in the fallback and
    // not in a file.
    web.write("empty/.keep", "");
    outside.write("secret.txt", "SECRET");
    outside.write("dir/secret.txt", "SECRET");
    fs::create_symlink(outside.path() / "secret.txt", web.path() / "out.txt");
    fs::create_symlink(outside.path() / "dir", web.path() / "outdir");
    fs::create_symlink(web.path() / "app.js", web.path() / "in.js");
    // A relative link target is resolved from the folder holding the link, so this covers a second
    // form beside the absolute links above.
    fs::create_symlink("_app", web.path() / "alias");
    // A sibling folder whose name extends the root's must not count as inside.
    sibling = fs::path(web.path().string() + "-evil");
    fs::create_directories(sibling);
    std::ofstream(sibling / "secret.txt") << "SECRET";
    fs::create_symlink(sibling / "secret.txt", web.path() / "sibling.txt");
    // The expected paths are built as root / file and compared with the decision's path, so root
    // has to be the resolved form of the folder.
    root = *canonical_root(web.path());
  }
  // The sibling lies beside web's folder, not inside it, so it is removed here separately.
  void TearDown() override { fs::remove_all(sibling); }

  TempDir web;
  TempDir outside;
  fs::path sibling;
  fs::path root;
};

// The navigation flag can change the outcome for one target: "/pdf/doc.pdf" falls back to
// index.html when it is true and is not found when it is false.
struct StaticCase {
  const char* target;
  bool navigation;
  StaticKind kind;
  const char* file;  // relative to the root; "" when none
};

// Encoded separators show the order of the checks: "/outdir/secret.txt" follows the link out and
// is forbidden, while "/outdir%2Fsecret.txt" is no path to that file and gets the fallback.
TEST_F(StaticSiteTest, DecidesFileFallbackOrRefusal) {
  const std::vector<StaticCase> cases = {
      {"/", true, StaticKind::kFile, "index.html"},
      {"/index.html", false, StaticKind::kFile, "index.html"},
      {"/app.js", false, StaticKind::kFile, "app.js"},
      {"/%61pp.js", false, StaticKind::kFile, "app.js"},
      {"/_app/immutable/assets/pdf.worker.abc.mjs", false, StaticKind::kFile,
       "_app/immutable/assets/pdf.worker.abc.mjs"},
      {"/privacy", true, StaticKind::kFile, "privacy.html"},
      {"/privacy/__data.json", false, StaticKind::kFile, "privacy/__data.json"},
      {"/docs", true, StaticKind::kFile, "docs/index.html"},
      {"/docs/", true, StaticKind::kFile, "docs/index.html"},
      // Client routes boot the app.
      {"/pdf-upload", true, StaticKind::kFallback, "index.html"},
      {"/modify-pdf", false, StaticKind::kFallback, "index.html"},
      {"/empty", true, StaticKind::kFallback, "index.html"},
      {"/pdf/https%3A%2F%2Fexample.com%2Fdoc.pdf", false, StaticKind::kFallback, "index.html"},
      {"/pdf/doc.pdf", true, StaticKind::kFallback, "index.html"},
      // Missing assets are 404, never HTML.
      {"/pdf/doc.pdf", false, StaticKind::kNotFound, ""},
      {"/_app/immutable/missing.js", false, StaticKind::kNotFound, ""},
      {"/favicon.ico", false, StaticKind::kNotFound, ""},
      // Encoded separators never reach the file system.
      {"/..%2F..%2Fsecret.txt", false, StaticKind::kFallback, "index.html"},
      {"/outdir%2Fsecret.txt", false, StaticKind::kFallback, "index.html"},
      {"/x%5C..%5C..%5Csecret.txt", false, StaticKind::kFallback, "index.html"},
      // Symlinks: inside is fine, out of the root is refused.
      {"/in.js", false, StaticKind::kFile, "app.js"},
      {"/alias/immutable/assets/pdf.worker.abc.mjs", false, StaticKind::kFile,
       "_app/immutable/assets/pdf.worker.abc.mjs"},
      {"/out.txt", false, StaticKind::kForbidden, ""},
      {"/out.txt", true, StaticKind::kForbidden, ""},
      {"/outdir/secret.txt", false, StaticKind::kForbidden, ""},
      {"/outdir", true, StaticKind::kForbidden, ""},
      {"/sibling.txt", false, StaticKind::kForbidden, ""},
  };
  for (const auto& c : cases) {
    // Some targets appear twice with different flags, so the trace names the flag as well to tell
    // the rows apart.
    SCOPED_TRACE(std::string(c.target) + (c.navigation ? " (navigation)" : ""));
    Target t = parse_target(c.target);
    ASSERT_TRUE(t.ok());
    StaticDecision d = decide_static(root, t, c.navigation);
    EXPECT_EQ(d.kind, c.kind);
    // Rows with an empty file name check the kind only.
    if (*c.file) {
      EXPECT_EQ(d.file, root / c.file);
    }
  }
}

// The index is removed after SetUp has resolved root, so only the fallback page is gone; the same
// target gives kFallback in the table above.
TEST_F(StaticSiteTest, NoIndexMeansNoFallback) {
  fs::remove(web.path() / "index.html");
  EXPECT_EQ(decide_static(root, parse_target("/pdf-upload"), true).kind, StaticKind::kNotFound);
}

// A plain string prefix test would accept "/srv/web-evil/a" under "/srv/web"; by components, "web"
// and "web-evil" differ. A trailing slash on the root must not change the answer.
TEST(IsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(is_within("/srv/web", "/srv/web"));
  EXPECT_TRUE(is_within("/srv/web", "/srv/web/a/b"));
  EXPECT_TRUE(is_within("/srv/web/", "/srv/web/a"));
  EXPECT_FALSE(is_within("/srv/web", "/srv/web-evil/a"));
  EXPECT_FALSE(is_within("/srv/web", "/srv"));
  EXPECT_FALSE(is_within("/srv/web", "/etc/passwd"));
}

// The rows fix three rules: case is ignored ("A.CSS"), only the last extension counts
// ("pdf.worker.9aISQa3R.mjs"), and a name with an unknown extension or none, such as ".hidden", is
// served as plain bytes.
TEST(MediaTypes, ByExtension) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.js", "text/javascript; charset=utf-8"},
      {"pdf.worker.9aISQa3R.mjs", "text/javascript; charset=utf-8"},
      {"A.CSS", "text/css; charset=utf-8"},
      {"version.json", "application/json"},
      {"x.wasm", "application/wasm"},
      {"UniJIS-UTF16-H.bcmap", "application/octet-stream"},
      {"inter.woff2", "font/woff2"},
      {"inter.woff", "font/woff"},
      {"reenie.ttf", "font/ttf"},
      {"logo.png", "image/png"},
      {"pencil.svg", "image/svg+xml"},
      {"Cornell.pdf", "application/pdf"},
      {"robots.txt", "text/plain; charset=utf-8"},
      {"sitemap.xml", "application/xml"},
      {"favicon.ico", "image/x-icon"},
      {"cmaps/LICENSE", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"archive.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(media_type_for(name), type) << name;
  }
}

}  // namespace
}  // namespace vantir::services
