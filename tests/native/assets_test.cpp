// The embedded bundle against the web build it was made from, file by file.
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vantir::shell {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> read_web_build() {
  std::map<std::string, std::string> files;
  const fs::path root = VANTIR_WEB_DIR;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    files["/" + fs::relative(e.path(), root).generic_string()] = s.str();
  }
  return files;
}

// The script hash by an independent implementation (OpenSSL).
std::string openssl_script_hash(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char b64[128];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

class Bundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new std::map<std::string, std::string>(read_web_build());
  }
  static const std::map<std::string, std::string>& files() { return *files_; }
  static std::map<std::string, std::string>* files_;
};
std::map<std::string, std::string>* Bundle::files_ = nullptr;

TEST_F(Bundle, HoldsEveryFileOfTheWebBuildExactly) {
  const AssetMap& assets = embedded_assets();
  ASSERT_GT(files().size(), 10u);
  EXPECT_EQ(assets.entries().size(), files().size());
  for (const auto& [key, data] : files()) {
    const auto got = assets.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_TRUE(*got == data) << key << ": " << got->size() << " bytes, want " << data.size();
  }
  // Entries are sorted (the lookup is a binary search) and every file is one
  // brotli stream, also where that does not pay.
  for (std::size_t i = 1; i < assets.entries().size(); ++i) {
    EXPECT_LT(assets.entries()[i - 1].key, assets.entries()[i].key);
  }
  for (const auto& e : assets.entries()) {
    EXPECT_GT(e.compressed_size, 0u) << e.key;
    const auto inflated = brotli_inflate(assets.compressed(e), 0, e.size + 1);
    ASSERT_TRUE(inflated.has_value()) << e.key;
    EXPECT_EQ(inflated->size(), e.size) << e.key;
  }
}

TEST_F(Bundle, ScriptHashesAreTheSha256OfEveryScript) {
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
    EXPECT_EQ(r.mime_type, media_type_for(key)) << key;
  }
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
  if (first.size > 1) {
    EXPECT_FALSE(brotli_inflate(embedded_assets().compressed(first), first.size, first.size - 1)
                     .has_value());
  }
  const AssetEntry bad[] = {{"/bad", 0, 5, 100}};
  const std::string_view no_hashes[] = {""};
  const AssetMap broken(garbage, bad, std::span(no_hashes, 0));
  EXPECT_FALSE(broken.get("/bad").has_value());
  EXPECT_FALSE(broken.get("/other").has_value());
}

}  // namespace
}  // namespace vantir::shell
