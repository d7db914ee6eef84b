// The embedded bundle against the web build it was made from, file by file.
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace vantir::shell {
namespace {

namespace fs = std::filesystem;

// Gives the expected side of the comparisons below: the bytes of each file under the key the
// bundle uses for it.
std::map<std::string, std::string> read_web_build() {
  std::map<std::string, std::string> files;
  const fs::path root = VANTIR_WEB_DIR;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // The precompressed copies the services send browsers stay out of the
    // bundle, which compresses every file itself.
    const auto ext = e.path().extension();
    // A copy is skipped only when the plain file lies beside it: "a.js.br" is dropped if "a.js"
    // exists, while a lone "b.gz" is kept. replace_extension() without an argument removes just
    // the last extension, and it works on a copy of the path.
    if ((ext == ".br" || ext == ".gz") &&
        fs::is_regular_file(fs::path(e.path()).replace_extension())) {
      continue;
    }
    // Text mode would turn CR LF into LF on Windows, and the byte comparison would fail.
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    // For an empty file this sets the failbit of s, and str() still returns the empty string.
    s << in.rdbuf();
    // generic_string() gives forward slashes on each platform, so the key reads "/fonts/a.woff2"
    // on Windows too.
    files["/" + fs::relative(e.path(), root).generic_string()] = s.str();
  }
  return files;
}

// The script hash by an independent implementation (OpenSSL).
std::string openssl_script_hash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  // The 32 digest bytes become 4 * 11 = 44 characters, and EVP_EncodeBlock adds a terminating
  // zero. The returned length leaves that zero out.
  unsigned char b64[128];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

class Bundle : public ::testing::Test {
 protected:
  // Reads the disk once for the whole suite; files() may be called only after this has run.
  static void SetUpTestSuite() {
    files_ = new std::map<std::string, std::string>(read_web_build());
  }
  static const std::map<std::string, std::string>& files() { return *files_; }
  static std::map<std::string, std::string>* files_;
};
std::map<std::string, std::string>* Bundle::files_ = nullptr;

TEST_F(Bundle, HoldsEveryFileOfTheWebBuildExactly) {
  const AssetMap& assets = embedded_assets();
  // With both sides empty, the checks below would pass without comparing anything.
  ASSERT_GT(files().size(), 10u);
  // Together with a hit for each file below and unique keys, equal counts rule out extra entries
  // in the bundle.
  EXPECT_EQ(assets.entries().size(), files().size());
  for (const auto& [key, data] : files()) {
    const auto got = assets.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch prints two sizes and not the contents of
    // both files.
    EXPECT_TRUE(*got == data) << key << ": " << got->size() << " bytes, want " << data.size();
  }
  // Entries are sorted (the lookup is a binary search) and every file is one
  // brotli stream, also where that does not pay.
  for (std::size_t i = 1; i < assets.entries().size(); ++i) {
    // Strictly less, so a duplicate key fails as well.
    EXPECT_LT(assets.entries()[i - 1].key, assets.entries()[i].key);
  }
  for (const auto& e : assets.entries()) {
    EXPECT_GT(e.compressed_size, 0u) << e.key;
    // The limit leaves one byte of room above the recorded size, so the size is proven by the
    // comparison below and not just by the limit.
    const auto inflated = brotli_inflate(assets.compressed(e), 0, e.size + 1);
    ASSERT_TRUE(inflated.has_value()) << e.key;
    EXPECT_EQ(inflated->size(), e.size) << e.key;
  }
}

// Width and height of a PNG, WebP (VP8X) or AVIF picture from its header;
// nothing for another format.
std::optional<std::pair<unsigned, unsigned>> picture_size(std::string_view data) {
  // Reads four bytes, highest first: 00 00 01 F4 gives 500. The cast to unsigned char keeps bytes
  // from 0x80 up from being sign-extended over the other bits.
  auto be32 = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
  };
  auto le24 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(data[at + 2])) << 16;
  };
  // A PNG opens with an 8-byte signature, then the length and the name of its first chunk, 4 bytes
  // each. The width therefore starts at 16, the height at 20, and 24 bytes are needed.
  if (data.starts_with("\x89PNG") && data.size() >= 24) return std::pair{be32(16), be32(20)};
  // The file header takes 12 bytes, the chunk header 8 and the flags 4, so the width starts at 24
  // and the height at 27. Both are stored less one in three bytes, lowest first: F3 01 00 is 499
  // and means 500.
  if (data.starts_with("RIFF") && data.size() >= 30 && data.substr(8, 8) == "WEBPVP8X") {
    return std::pair{le24(24) + 1, le24(27) + 1};
  }
  if (data.size() >= 12 && data.substr(4, 8) == "ftypavif") {
    // The size property sits inside nested boxes, so its name is searched for instead of walking
    // them; the first hit counts. Four bytes of version and flags follow the name, which puts the
    // width at +8 and the height at +12.
    const std::size_t ispe = data.find("ispe");
    if (ispe != std::string_view::npos && data.size() >= ispe + 16) {
      return std::pair{be32(ispe + 8), be32(ispe + 12)};
    }
  }
  // A known signature with too short a header ends here too. The caller compares against a filled
  // optional, so this counts as a mismatch and not as a skipped check.
  return std::nullopt;
}

// The static files the interface names by address are in the program itself,
// under their exact names, with their formats and the types they are served
// with: a web build that lost or renamed one would still build.
TEST_F(Bundle, CarriesEveryStaticFileTheInterfaceNames) {
  struct Want {
    std::string key;  // a key, or a pattern for a content-hashed name
    // The body must begin with these bytes. An empty value matches any body, which leaves address,
    // type and content to be checked.
    std::string_view magic;
    std::string type;
    // A width of 0 turns the size check off.
    std::pair<unsigned, unsigned> size = {0, 0};  // of a picture
  };
  // A dot and then the hash. The class holds no dot, so exactly one name part fits between the
  // stem and the extension.
  const std::string hashed = R"(\.[A-Za-z0-9_-]+)";
  const std::string assets_dir = "/_app/immutable/assets/";
  // Signatures with a zero byte at the front need an explicit length: "\0\1\0\0" read as a C
  // string would be empty and would match any file.
  const std::vector<Want> table = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/downloads.html", "<!doctype html>", "text/html"},
      {"/features.html", "<!doctype html>", "text/html"},
      {"/help.html", "<!doctype html>", "text/html"},
      {"/search.html", "<!doctype html>", "text/html"},
      {"/use-cases.html", "<!doctype html>", "text/html"},
      {"/privacy.html", "", "text/html"},
      {"/privacy/__data.json", "{", "application/json"},
      {"/robots.txt", "User-agent", "text/plain"},
      {"/sitemap.xml", "<?xml", "application/xml"},
      {"/_app/version.json", "{\"version\":", "application/json"},
      {"/templates/CollegeRuled.pdf", "%PDF", "application/pdf"},
      {"/templates/CollegeRuled2.pdf", "%PDF", "application/pdf"},
      {"/templates/Cornell.pdf", "%PDF", "application/pdf"},
      {"/templates/ThreeThings.pdf", "%PDF", "application/pdf"},
      {"/favicon.png", "\x89PNG", "image/png", {500, 500}},
      {"/logo-dark.png", "\x89PNG", "image/png", {500, 500}},
      {"/logo.png", "\x89PNG", "image/png", {251, 274}},
      {"/screenshot.png", "\x89PNG", "image/png", {2400, 1260}},
      {"/cursors/pencil.svg", "", "image/svg+xml"},
      {"/cursors/eraser.svg", "", "image/svg+xml"},
      {"/fonts/inter-v20-latin-300.woff2", "wOF2", "font/woff2"},
      {"/fonts/inter-v20-latin-regular.woff2", "wOF2", "font/woff2"},
      {"/fonts/inter-v20-latin-500.woff2", "wOF2", "font/woff2"},
      {"/fonts/inter-v20-latin-600.woff2", "wOF2", "font/woff2"},
      {"/fonts/inter-v20-latin-700.woff2", "wOF2", "font/woff2"},
      {"/fonts/dancing-script-v29-latin-600.woff2", "wOF2", "font/woff2"},
      {"/fonts/ReenieBeanie.woff2", "wOF2", "font/woff2"},
      {"/fonts/ReenieBeanie.ttf", std::string_view("\0\1\0\0", 4), "font/ttf"},
      {"/pdfjs/pdf.worker.mjs", "", "text/javascript"},
      {"/pdfjs/cmaps/UniJIS-UTF16-H.bcmap", std::string_view("\x02\xe0", 2),
       "application/octet-stream"},
      {"/pdfjs/cmaps/78-EUC-H.bcmap", std::string_view("\x02\xe0", 2), "application/octet-stream"},
      {"/pdfjs/cmaps/WP-Symbol.bcmap", std::string_view("\x02\xe0", 2), "application/octet-stream"},
      {"/pdfjs/cmaps/LICENSE", "", "application/octet-stream"},
      {assets_dir + "pdf.worker.min" + hashed + R"(\.mjs)", "", "text/javascript"},
      {assets_dir + "favicon-250" + hashed + R"(\.avif)", "", "image/avif", {250, 250}},
      {assets_dir + "favicon-500" + hashed + R"(\.avif)", "", "image/avif", {500, 500}},
      {assets_dir + "favicon-250" + hashed + R"(\.webp)", "RIFF", "image/webp", {250, 250}},
      {assets_dir + "favicon-500" + hashed + R"(\.webp)", "RIFF", "image/webp", {500, 500}},
      {assets_dir + "favicon-250" + hashed + R"(\.png)", "\x89PNG", "image/png", {250, 250}},
      {assets_dir + "favicon-500" + hashed + R"(\.png)", "\x89PNG", "image/png", {500, 500}},
      {assets_dir + "logo-126" + hashed + R"(\.avif)", "", "image/avif", {126, 138}},
      {assets_dir + "logo-251" + hashed + R"(\.avif)", "", "image/avif", {251, 274}},
      {assets_dir + "logo-126" + hashed + R"(\.webp)", "RIFF", "image/webp", {126, 138}},
      {assets_dir + "logo-251" + hashed + R"(\.webp)", "RIFF", "image/webp", {251, 274}},
      {assets_dir + "logo-126" + hashed + R"(\.png)", "\x89PNG", "image/png", {126, 138}},
      {assets_dir + "logo-251" + hashed + R"(\.png)", "\x89PNG", "image/png", {251, 274}},
  };
  const AssetMap& assets = embedded_assets();
  for (const auto& want : table) {
    std::vector<std::string> keys;
    // The literal lookup comes first because plain names contain dots, which a pattern would read
    // as any character.
    if (assets.contains(want.key)) {
      keys.push_back(want.key);
    } else {
      const std::regex pattern(want.key);
      for (const auto& e : assets.entries()) {
        if (std::regex_match(std::string(e.key), pattern)) keys.emplace_back(e.key);
      }
    }
    // No hit means a lost or renamed file, two hits one name under two hashes. keys[0] may be read
    // only after this check.
    ASSERT_EQ(keys.size(), 1u) << want.key << ": not in the bundle exactly once";
    const SchemeResponse r = serve_asset(keys[0]);
    EXPECT_EQ(r.status, 200) << keys[0];
    EXPECT_EQ(r.mime_type, want.type) << keys[0];
    EXPECT_TRUE(std::string_view(r.body).starts_with(want.magic)) << keys[0];
    EXPECT_TRUE(r.body == files().at(keys[0])) << keys[0];
    if (want.size.first != 0) {
      EXPECT_EQ(picture_size(r.body), std::optional(want.size)) << keys[0];
    }
  }
  // The two workers are the same PDF.js worker; the dark logo is the favicon.
  std::string worker;
  // The hash in the name is not known here, so the prefix finds the file. The copy under "/pdfjs/"
  // lies in another folder and does not match.
  for (const auto& e : assets.entries()) {
    if (std::string_view(e.key).starts_with(assets_dir + "pdf.worker.")) worker = e.key;
  }
  // Two missing files would also compare equal, here and in the next line; the table above has
  // already required these names to exist.
  EXPECT_TRUE(assets.get(worker) == assets.get("/pdfjs/pdf.worker.mjs"));
  EXPECT_TRUE(assets.get("/favicon.png") == assets.get("/logo-dark.png"));
  // The packed character maps of the PDF.js distribution, with their licence.
  std::size_t cmaps = 0;
  for (const auto& e : assets.entries()) {
    // Counts everything in the folder, the licence included, so the total is not the number of
    // maps alone.
    cmaps += std::string_view(e.key).starts_with("/pdfjs/cmaps/") ? 1 : 0;
  }
  EXPECT_EQ(cmaps, 169u);
}

// Every address the built pages, style sheets and modules name for a file of
// their own (href/src of the pages, url() of the sheets, asset addresses in
// the modules) is answered by a file of the bundle, not by the fallback page.
TEST_F(Bundle, EveryAddressThePageAsksForIsAFileOfTheBundle) {
  const AssetMap& assets = embedded_assets();
  // Keeps the closing slash, which the resolver below relies on: "/a/b.css" gives "/a/".
  auto folder_of = [](const std::string& key) { return key.substr(0, key.rfind('/') + 1); };
  // Resolves "./a", "../a" and "/a" against a folder; drops query and fragment.
  auto resolve = [](std::string folder, std::string ref) {
    // Cut first, so that slashes and dots inside a query are not taken for parts of the path.
    ref = ref.substr(0, ref.find_first_of("?#"));
    if (ref.starts_with("/")) return ref;
    while (true) {
      if (ref.starts_with("./")) {
        ref = ref.substr(2);
      } else if (ref.starts_with("../")) {
        ref = ref.substr(3);
        // Goes up one folder. For "/a/b/" the search starts at 3, before the closing slash, finds
        // the slash at 2 and leaves "/a/". For "/" the subtraction wraps to the largest value, the
        // search starts at the end, and the folder stays "/".
        folder = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
      } else {
        break;
      }
    }
    return folder + ref;
  };
  // Takes only addresses that begin with "/", "./" or "../" and go on with something other than a
  // slash, so "//host/x", "https:" and a bare "/" do not match.
  const std::regex html_ref(R"re((?:href|src)="((?:\.{0,2}/)[^"/][^"]*)")re");
  const std::regex css_ref(R"re(url\(\s*['"]?([^'")]+)['"]?\s*\))re");
  // Modules hold many strings that merely look like paths. Only those with a known folder or name
  // at the front and an extension at the end count: "./chunks/ab.js" does, "/help" does not.
  const std::regex js_ref(
      R"re(["'`]((?:\.\.?/|/)(?:_app/|assets/|chunks/|nodes/|entry/|fonts/|pdfjs/|cursors/|templates/|favicon|logo)[\w./-]*\.\w+)["'`])re");
  std::set<std::string> asked, found;
  for (const auto& [key, data] : files()) {
    const std::regex* pattern = nullptr;
    if (key.ends_with(".html")) pattern = &html_ref;
    if (key.ends_with(".css")) pattern = &css_ref;
    // A name ending in ".mjs" does not end in ".js", so the PDF.js worker is not scanned.
    if (key.ends_with(".js")) pattern = &js_ref;
    if (!pattern) continue;
    for (std::sregex_iterator it(data.begin(), data.end(), *pattern), end; it != end; ++it) {
      const std::string ref = (*it)[1];
      // Only the style sheet pattern lets such addresses through; neither kind names a file of the
      // bundle.
      if (ref.starts_with("data:") || ref.starts_with("http")) continue;
      // Pages are resolved from the root wherever they lie, sheets and modules from their own
      // folder: "../x.woff2" in "/_app/immutable/assets/a.css" becomes "/_app/immutable/x.woff2".
      const std::string target = resolve(key.ends_with(".html") ? "/" : folder_of(key), ref);
      // A page's link to another route ("/help") is the fallback page's to answer.
      if (key.ends_with(".html") &&
          target.substr(target.rfind('/')).find('.') == std::string::npos) {
        continue;
      }
      // Records each address seen, whether the bundle has it or not. The last check uses this to
      // prove that the patterns still match something.
      found.insert(target);
      if (!assets.contains(target)) asked.insert(key + " asks for " + target);
    }
  }
  // Comparing sets makes a failure print each file together with the address it lacks.
  EXPECT_EQ(asked, std::set<std::string>{});
  // What the scan must have seen: the page icon, a font of the style sheet,
  // the handwriting face's TrueType copy and the cursors the drawing layer names.
  for (const char* key : {"/favicon-64.png", "/fonts/inter-v20-latin-300.woff2",
                          "/fonts/ReenieBeanie.ttf", "/cursors/pencil.svg"}) {
    EXPECT_TRUE(found.contains(key)) << key;
  }
}

TEST_F(Bundle, ScriptHashesAreTheSha256OfEveryScript) {
  // Two scripts with the same content share one hash, as the two copies of the PDF.js worker do. A
  // plain set would hide the loss of one of them.
  std::multiset<std::string> expected;
  for (const auto& [key, data] : files()) {
    if (key.ends_with(".js") || key.ends_with(".mjs")) expected.insert(openssl_script_hash(data));
  }
  const auto hashes = embedded_assets().script_hashes();
  EXPECT_EQ(std::multiset<std::string>(hashes.begin(), hashes.end()), expected);
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 8u + 44u + 1u) << h;  // 'sha256-<44>'
  EXPECT_TRUE(embedded_assets().page_hashes("/index.html").empty());
}

TEST_F(Bundle, ServesEveryPathWithItsMediaTypeAndFallsBackToIndex) {
  const std::string index = files().at("/index.html");
  // Each of these gets the index page with status 200, even the missing script.
  // "/templates/Cornell" must not be completed to the file "/templates/Cornell.pdf".
  for (const char* path :
       {"/", "", "/pdf-upload", "/modify-pdf", "/pdf/https%3A%2F%2Fa.b%2Fc.pdf",
        "/templates/Cornell", "/_app/immutable/chunks/missing.js", "/index.html/", "/INDEX.HTML"}) {
    const SchemeResponse r = serve_asset(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.mime_type, "text/html") << path;
    EXPECT_TRUE(r.body == index) << path;
  }
  for (const auto& [key, data] : files()) {
    const SchemeResponse r = serve_asset(key);
    EXPECT_TRUE(r.body == data) << key;
    // The expected type comes from media_type_for itself, so this shows only that serving agrees
    // with it; the types as such are fixed by the tables.
    EXPECT_EQ(r.mime_type, media_type_for(key)) << key;
  }
  // The flags prove that the loop met both kinds of file. One .bcmap is enough, while each .mjs is
  // checked.
  bool saw_bcmap = false, saw_worker = false;
  for (const auto& [key, data] : files()) {
    if (key.ends_with(".bcmap") && !saw_bcmap) {
      saw_bcmap = true;
      EXPECT_EQ(serve_asset(key).mime_type, "application/octet-stream");
    }
    if (key.ends_with(".mjs")) {
      saw_worker = true;
      EXPECT_EQ(serve_asset(key).mime_type, "text/javascript") << key;
    }
  }
  EXPECT_TRUE(saw_bcmap);
  EXPECT_TRUE(saw_worker);
}

TEST(MediaTypes, ByExtension) {
  // Letter case does not matter, and only the last part of the path counts: "/a.b/c" has its dot
  // in the folder name and gets the same type as a file without an extension.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},
      {"/a.html", "text/html"},
      {"/a.json", "application/json"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.webp", "image/webp"},
      {"/a.avif", "image/avif"},
      {"/a.woff2", "font/woff2"},
      {"/a.ttf", "font/ttf"},
      {"/a.pdf", "application/pdf"},
      {"/a.PNG", "image/png"},
      {"/LICENSE", "application/octet-stream"},
      {"/a.b/c", "application/octet-stream"},
      {"/x.bcmap", "application/octet-stream"},
  };
  for (const auto& [path, type] : table) EXPECT_EQ(media_type_for(path), type) << path;
}

TEST(BrotliInflate, BrokenStreamsAreMissingAssets) {
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_inflate(garbage, 16, 1024).has_value());
  // A stream that inflates beyond its recorded size is refused, not truncated.
  const auto& first = embedded_assets().entries().back();
  // Any entry would do; this takes the last one. It needs two bytes or more so that the limit of
  // size - 1 stays above zero.
  if (first.size > 1) {
    EXPECT_FALSE(brotli_inflate(embedded_assets().compressed(first), first.size, first.size - 1)
                     .has_value());
  }
  // The entry spans the five bytes of garbage, so it is the stream that fails and not its bounds.
  const AssetEntry bad[] = {{"/bad", 0, 5, 100}};
  // C++ has no arrays of length zero, so one element is declared and a span of length 0 passes
  // none of it on.
  const std::string_view no_hashes[] = {""};
  const AssetMap broken(garbage, bad, std::span(no_hashes, 0));
  EXPECT_FALSE(broken.get("/bad").has_value());
  // An unknown key gives the same empty result as a broken stream, so callers have one case to
  // handle.
  EXPECT_FALSE(broken.get("/other").has_value());
}

}  // namespace
}  // namespace vantir::shell
