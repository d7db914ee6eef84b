/*
 * Checks the parsing of versions, of the application configuration and of two plugins' settings.
 * The values compiled into the program are pinned through the context built from them; the same
 * configuration text is then parsed again with one value broken at a time and must be refused. Bad
 * values raise an exception, except for the updater's key: that one is recorded as a problem in
 * the settings, so the program can start without updates.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "plugins/plugins.h"
#include "shell/app_context.h"

namespace vantir::shell {
namespace {

using nlohmann::json;

TEST(Version, ParsesStrictSemanticVersions) {
  const Version v = parse_version("2.19.3");
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 19u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.text(), "2.19.3");
  EXPECT_EQ(parse_version("1.0.0-rc.1+build.5").text(), "1.0.0-rc.1+build.5");
  // Leading zeros are refused in the numbers and in a numeric pre-release part, as in "2.19.3-01".
  // A "-" or "+" needs text after it. The last value does not fit into 64 bits and must fail
  // instead of wrapping.
  for (const char* bad : {"", "2.19", "2", "2.19.3.1", "v2.19.3", "02.1.0", "2.x.3", "2.19.3-",
                          "2.19.3+", "2.19.3-01", " 2.19.3", "2..3", "99999999999999999999.0.0"}) {
    EXPECT_THROW(parse_version(bad), ConfigError) << '"' << bad << '"';
  }
}

TEST(Version, OrdersByPrecedence) {
  auto cmp = [](const char* a, const char* b) {
    return compare(parse_version(a), parse_version(b));
  };
  // Numeric parts compare as numbers, so 9 comes before 10 and alpha.2 before alpha.10, although
  // text order says the opposite. A pre-release comes before its release, a number before a word,
  // and text after "+" does not count.
  EXPECT_LT(cmp("2.19.3", "2.19.4"), 0);
  EXPECT_LT(cmp("2.9.0", "2.10.0"), 0);
  EXPECT_LT(cmp("3.0.0-alpha", "3.0.0"), 0);
  EXPECT_LT(cmp("3.0.0-alpha.2", "3.0.0-alpha.10"), 0);
  EXPECT_LT(cmp("3.0.0-alpha", "3.0.0-alpha.1"), 0);
  EXPECT_LT(cmp("3.0.0-1", "3.0.0-alpha"), 0);
  EXPECT_EQ(cmp("3.0.0+a", "3.0.0+b"), 0);
  EXPECT_GT(cmp("2.19.3", "2.19.3-rc.1"), 0);
}

TEST(AppConfig, CompiledInContextHoldsTheConfiguration) {
  const AppContext context = build_app_context();
  const AppConfig& c = context.config;
  EXPECT_EQ(c.product_name, "VantirPDF");
  EXPECT_EQ(c.version.text(), "2.19.3");
  // Stops here on a wrong count, because windows[0] is read next.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "VantirPDF - Draw and Annotate on PDFs");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_TRUE(w.create);
  EXPECT_FALSE(c.security.csp.has_value());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_FALSE(c.with_global_api);
  EXPECT_EQ(c.dev_url, "http://localhost:5173/");
  EXPECT_EQ(c.bundle_icons.size(), 5u);

  EXPECT_EQ(c.plugin_config("deep-link"), (json{{"desktop", {{"schemes", {"vantirpdf"}}}}}));
  EXPECT_EQ(c.plugin_config("shell"), (json{{"open", true}}));
  EXPECT_EQ(c.plugin_config("updater")["windows"]["installMode"], "passive");
  const std::string feed = c.plugin_config("updater")["endpoints"][0];
  // Only the tail is fixed, so the host and the project in the address can change without touching
  // this test.
  EXPECT_TRUE(feed.ends_with("/releases/latest/download/latest.json")) << feed;
  EXPECT_EQ(c.plugin_config("updater")["pubkey"].get<std::string>().size(), 152u);
  // A plugin without a section reads as null and not as an error.
  EXPECT_TRUE(c.plugin_config("fs").is_null());

  EXPECT_EQ(context.package.name, "VantirPDF");
  EXPECT_EQ(context.package.description,
            "A Lightweight, Opensource and Private PDF Viewer & Annotation Tool");
  EXPECT_EQ(context.package.native_package_name, "vantir-pdf");
  EXPECT_EQ(context.package.version.text(), "2.19.3");
  ASSERT_EQ(context.package.authors.size(), 1u);

  // The window icon: 32x32 RGBA in constant data, sage green, partly opaque.
  ASSERT_NE(context.default_window_icon.rgba, nullptr);
  EXPECT_EQ(context.default_window_icon.width, 32);
  const std::uint8_t* px = context.default_window_icon.rgba;
  int opaque = 0, clear = 0;
  // Four bytes make a pixel, so pixel 5 starts at 20. The colour is the same in each of them, the
  // clear ones included; the shape lies in the alpha byte alone. Partly clear pixels enter neither
  // count.
  for (int i = 0; i < 32 * 32; ++i) {
    EXPECT_EQ(px[i * 4], 0x87);
    EXPECT_EQ(px[i * 4 + 1], 0xA9);
    EXPECT_EQ(px[i * 4 + 2], 0x6B);
    opaque += px[i * 4 + 3] == 255;
    clear += px[i * 4 + 3] == 0;
  }
  EXPECT_GT(opaque, 200);
  EXPECT_GT(clear, 200);
  EXPECT_EQ(px, generated::kWindowIcon);  // referenced, not copied
}

TEST(AppConfig, InvalidValuesFailCreation) {
  const json good = json::parse(generated::kConfigJson);
  // The unchanged text has to parse; otherwise the cases below could throw for another reason and
  // prove nothing.
  EXPECT_NO_THROW(parse_app_config(good));
  struct Case {
    const char* pointer;
    json value;
  };
  const std::vector<Case> cases = {
      {"/version", "2.19"},
      {"/version", 2},
      {"/build/devUrl", "localhost:5173"},
      {"/build/devUrl", "http://"},
      {"/build/devUrl", "http://host:99999/"},
      {"/identifier", ""},
      {"/app/windows/0/label", ""},
      {"/app/windows/0/width", -5},
      {"/app/windows/0/maximized", "yes"},
      {"/plugins", json::array()},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so exactly one value differs from the accepted text.
    json doc = good;
    doc[json::json_pointer(c.pointer)] = c.value;
    EXPECT_THROW(parse_app_config(doc), ConfigError) << c.pointer << " = " << c.value;
  }
  json no_version = good;
  // Assigning through a pointer cannot remove a key, so the missing version is a case of its own.
  no_version.erase("version");
  EXPECT_THROW(parse_app_config(no_version), ConfigError);
}

TEST(PluginSettings, UpdaterFailsClosedOnABadKeyWithoutStoppingTheProgram) {
  const AppContext context = build_app_context();
  // The key in config/ stands for the release signer's and is no minisign
  // key: updating is disabled, the program still starts.
  const auto settings = plugins::parse_updater_settings(context.config.plugin_config("updater"));
  // The other settings are still read when the key is unusable.
  EXPECT_EQ(settings.install_mode, "passive");
  EXPECT_EQ(settings.endpoints.size(), 1u);
  EXPECT_TRUE(settings.problem.has_value());

  // A minisign public-key file made here from a fresh key pair is accepted.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // Two letters for the algorithm and eight bytes of key id stand before the 32 key bytes, 42 in
  // all. The number in the comment line below is this id as hex with its bytes reversed.
  std::string raw = "Ed12345678";
  raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
  auto base64 = [](const std::string& bytes) {
    // This length includes the terminating zero that sodium writes: 57 for 42 bytes. The resize
    // below cuts it off, or it would end up inside the text.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  };
  // Encoded twice: first the key line, then the whole file. Its 56 + 56 + 1 = 113 bytes give 152
  // characters, the length also required of the configured key above.
  const std::string b64 =
      base64("untrusted comment: minisign public key 3837363534333231\n" + base64(raw) + "\n");
  const auto good = plugins::parse_updater_settings(
      json{{"endpoints", {"https://example.invalid/releases/latest/download/latest.json"}},
           {"pubkey", b64}});
  // The text after << is evaluated only on failure, when problem holds a value to dereference.
  EXPECT_FALSE(good.problem.has_value()) << *good.problem;
  // Unlike a bad key, an endpoint with a file address or an unknown install mode throws.
  EXPECT_THROW(plugins::parse_updater_settings(json{{"endpoints", {"file:///etc/passwd"}}}),
               std::runtime_error);
  EXPECT_THROW(plugins::parse_updater_settings(
                   json{{"endpoints", json::array()}, {"windows", {{"installMode", "loud"}}}}),
               std::runtime_error);
}

TEST(PluginSettings, DeepLinkSchemes) {
  EXPECT_EQ(
      plugins::parse_deep_link_settings(json{{"desktop", {{"schemes", {"vantirpdf"}}}}}).schemes,
      std::vector<std::string>{"vantirpdf"});
  // A bare string is refused and not taken as a list of one.
  EXPECT_THROW(plugins::parse_deep_link_settings(json{{"desktop", {{"schemes", "vantirpdf"}}}}),
               std::runtime_error);
}

}  // namespace
}  // namespace vantir::shell
