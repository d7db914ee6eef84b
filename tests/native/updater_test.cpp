// The self-updater against a release feed served on 127.0.0.1, with keys and
// signatures made here by the minisign program: a good update is installed
// (and the program starts again, see updater_probe.cpp); every fault is
// refused before anything is written.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "plugins/plugins.h"
#include "plugins/updater_core.h"
#include "support/scratch.h"
#include "support/test_app.h"

namespace vantir::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plugins::UpdaterNetwork;

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

int run(const std::string& command) {
  return std::system((command + " </dev/null >/dev/null 2>&1").c_str());
}

// A key pair made by minisign, and signatures of files with it.
struct Signer {
  explicit Signer(const fs::path& dir, const std::string& name) : dir(dir), name(name) {
    EXPECT_EQ(run("minisign -G -W -p " + (dir / (name + ".pub")).string() + " -s " +
                  (dir / (name + ".sec")).string()),
              0);
  }
  // The configuration's form of the public key: base64 of the key file.
  std::string pubkey() const { return base64(read(dir / (name + ".pub"))); }
  // base64 of the signature file of `bytes` (prehashed unless `legacy`).
  std::string sign(const std::string& bytes, const std::string& comment,
                   bool legacy = false) const {
    const fs::path file = dir / ("payload-" + name);
    write(file, bytes);
    const fs::path sig = dir / ("payload-" + name + ".minisig");
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                  (dir / (name + ".sec")).string() + " -m " + file.string() + " -x " +
                  sig.string() + " -t '" + comment + "'"),
              0);
    return base64(read(sig));
  }
  fs::path dir;
  std::string name;
};

// This process's resident memory that no file backs (the heap and the like),
// in bytes.
std::uint64_t anonymous_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) * 1024;
  }
  return 0;
}

// The highest anonymous resident memory seen while it lives, above the
// amount at its start.
class MemoryWatch {
 public:
  MemoryWatch()
      : start_(anonymous_resident()), thread_([this] {
          while (!stop_) {
            const std::uint64_t now = anonymous_resident();
            peak_ = std::max<std::uint64_t>(peak_, now > start_ ? now - start_ : 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~MemoryWatch() { growth(); }
  std::uint64_t growth() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::uint64_t start_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::uint64_t> peak_ = 0;
  std::thread thread_;
};

// The trusted comment a release is signed with: it names the version.
std::string signed_as(const std::string& version) {
  return "timestamp:1765000000\tfile:vantirpdf\tversion:" + version;
}

// A release feed and its download on 127.0.0.1.
class FeedServer {
 public:
  FeedServer() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed, "application/json");
    });
    server_.Get("/release.bin", [this](const httplib::Request&, httplib::Response& res) {
      if (!truncate) {
        // Served from the test's own copy: the server holds no second one.
        res.set_content_provider(
            release.size(), "application/octet-stream",
            [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              return sink.write(release.data() + offset, std::min<std::size_t>(length, 1 << 20));
            });
        return;
      }
      // Announces the whole length, then stops half-way.
      res.set_content_provider(release.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= release.size() / 2) return false;
                                 sink.write(release.data(), release.size() / 2);
                                 return true;
                               });
    });
    // A hostile download: it never ends and announces no length.
    server_.Get("/endless.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         static const std::string piece(1 << 20, 'x');
                                         sent += piece.size();
                                         return sink.write(piece.data(), piece.size());
                                       });
    });
    // One that announces more than any update may be.
    server_.Get("/huge.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{4} << 30, "application/octet-stream",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 static const std::string piece(1 << 20, 'x');
                                 sent += piece.size();
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FeedServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void offer(const std::string& version, const std::string& signature) {
    feed = json{{"version", version},
                {"notes", "Faster pages"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms",
                 {{plugins::feed_platform_key(),
                   {{"url", url("/release.bin")}, {"signature", signature}}}}}}
               .dump();
  }

  void offer_url(const std::string& version, const std::string& path) {
    feed = json{{"version", version},
                {"platforms",
                 {{plugins::feed_platform_key(), {{"url", url(path)}, {"signature", "x"}}}}}}
               .dump();
  }

  std::string feed;
  std::string release;
  bool truncate = false;
  std::atomic<std::uint64_t> sent = 0;  // bytes the hostile routes produced

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sodium_init() >= 0, true);
    release = "#!/bin/sh\necho new release\n" + std::string(200000, 'x') + "\n";
    server.release = release;
    write(installed(), "old program");
  }
  fs::path installed() const { return dir.path() / "bin" / "vantirpdf"; }

  // The plugin as the program registers it, but allowed to reach the
  // loopback feed and installing into the scratch folder.
  struct Outcome {
    shell::IpcReply check;
    shell::IpcReply install;
    std::vector<std::string> progress;
  };
  Outcome update(const std::string& pubkey, bool loopback_http = true,
                 std::uint64_t max_download = 0,
                 const std::function<void()>& before_download = {}) {
    TestApp t;
    auto plugin = plugins::make_updater_plugin(loopback_http, installed().string(), max_download);
    plugin->initialize(t.handle,
                       json{{"endpoints", {server.url("/latest.json")}}, {"pubkey", pubkey}});
    Outcome out;
    auto call = [&](const std::string& command, const json& args) {
      shell::PluginCall c{"plugin:updater|" + command, command, args, t.handle, "main", {}};
      return *plugin->handle(c);
    };
    out.check = call("check", json::object());
    if (out.check.ok && out.check.value_json != "null") {
      t.platform->clear_scripts();
      if (before_download) before_download();
      out.install = call("download_and_install", {{"onEvent", "__CHANNEL__:7"}});
      t.platform->drain();
      for (const auto& script : t.platform->scripts()) {
        for (const char* e : {"Started", "Progress", "Finished"}) {
          if (script.find(std::string("\"event\":\"") + e + "\"") != std::string::npos) {
            out.progress.push_back(e);
          }
        }
      }
    }
    return out;
  }
  // Only the installed program lives in its folder: no leftover update file.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(installed().parent_path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  TempDir dir{"vantir-updater"};
  bool made_bin = fs::create_directories(dir.path() / "bin");
  Signer signer{dir.path(), "release"};
  Signer stranger{dir.path(), "stranger"};
  FeedServer server;
  std::string release;
};

TEST_F(Updater, AGoodUpdateIsVerifiedAndInstalledWithProgress) {
  for (bool legacy : {false, true}) {
    write(installed(), "old program");
    server.offer("2.20.0", signer.sign(release, signed_as("2.20.0"), legacy));
    const auto out = update(signer.pubkey());
    ASSERT_TRUE(out.check.ok) << out.check.error;
    const json offer = json::parse(out.check.value_json);
    EXPECT_EQ(offer["version"], "2.20.0");
    EXPECT_EQ(offer["currentVersion"], "2.19.3");
    EXPECT_EQ(offer["body"], "Faster pages");
    ASSERT_TRUE(out.install.ok) << out.install.error;
    EXPECT_EQ(read(installed()), release);
    EXPECT_TRUE((fs::status(installed()).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(folder(), std::vector<std::string>{"vantirpdf"});
    ASSERT_GE(out.progress.size(), 3u);
    EXPECT_EQ(out.progress.front(), "Started");
    EXPECT_EQ(out.progress.back(), "Finished");
  }
}

TEST_F(Updater, EveryFaultIsRefusedWithNothingWritten) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string pubkey;
    std::string error;  // a part of the refusal
  };
  const std::string good_sig = signer.sign(release, signed_as("2.20.0"));
  auto edit_trusted_comment = [&] {
    std::string file;
    file.resize(good_sig.size());
    std::size_t n = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), good_sig.data(),
                      good_sig.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
    file.resize(n);
    const std::size_t at = file.find("version:2.20.0");
    file.replace(at, 14, "version:9.99.9");
    return base64(file);
  };
  const std::vector<Case> cases = {
      {"tampered byte",
       [&] {
         server.release[100] ^= 1;
         server.offer("2.20.0", good_sig);
       },
       signer.pubkey(), "signature does not match its content"},
      {"wrong key", [&] { server.offer("2.20.0", stranger.sign(release, "x")); }, signer.pubkey(),
       "signed with another key"},
      {"edited trusted comment", [&] { server.offer("2.20.0", edit_trusted_comment()); },
       signer.pubkey(), "trusted comment"},
      {"garbage base64 signature", [&] { server.offer("2.20.0", "@@not*base64@@"); },
       signer.pubkey(), "not base64"},
      {"truncated download",
       [&] {
         server.truncate = true;
         server.offer("2.20.0", good_sig);
       },
       signer.pubkey(), "release.bin"},
  };
  for (const auto& c : cases) {
    server.release = release;
    server.truncate = false;
    c.arrange();
    const auto out = update(c.pubkey);
    const std::string error = out.check.ok ? out.install.error : out.check.error;
    EXPECT_FALSE(out.check.ok && out.install.ok) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(read(installed()), "old program") << c.name;
    EXPECT_EQ(folder(), std::vector<std::string>{"vantirpdf"}) << c.name;
  }
}

// The download goes to a file as it arrives: a large genuine update is
// verified and installed (in both signature forms) without the program
// holding it in memory.
TEST_F(Updater, ALargeUpdateIsNeverHeldInMemory) {
  release = "#!/bin/sh\necho large release\n" + std::string(48u << 20, 'y') + "\n";
  server.release = release;
  for (bool legacy : {false, true}) {
    write(installed(), "old program");
    server.offer("2.20.0", signer.sign(release, signed_as("2.20.0"), legacy));
    std::unique_ptr<MemoryWatch> watch;
    const auto out =
        update(signer.pubkey(), true, 0, [&] { watch = std::make_unique<MemoryWatch>(); });
    ASSERT_TRUE(watch);
    const std::uint64_t growth = watch->growth();
    ASSERT_TRUE(out.install.ok) << out.install.error;
    EXPECT_TRUE(read(installed()) == release) << "legacy " << legacy;
    EXPECT_LT(growth, 16u << 20) << "legacy " << legacy;
    EXPECT_EQ(folder(), std::vector<std::string>{"vantirpdf"});
  }
}

// A hostile feed cannot fill the program's memory: a download that never
// ends is refused at the cap as it streams, one that announces more than the
// cap is refused before its body, and nothing is left behind either way.
TEST_F(Updater, AnOversizedDownloadIsRefusedAsItArrives) {
  constexpr std::uint64_t kCap = 64u << 20;
  for (const std::string path : {"/endless.bin", "/huge.bin"}) {
    server.sent = 0;
    server.offer_url("2.20.0", path);
    std::unique_ptr<MemoryWatch> watch;
    const auto out =
        update(signer.pubkey(), true, kCap, [&] { watch = std::make_unique<MemoryWatch>(); });
    ASSERT_TRUE(out.check.ok) << out.check.error;
    ASSERT_TRUE(watch);
    const std::uint64_t growth = watch->growth();
    EXPECT_FALSE(out.install.ok) << path;
    EXPECT_NE(out.install.error.find("larger than " + std::to_string(kCap) + " bytes"),
              std::string::npos)
        << path << ": " << out.install.error;
    EXPECT_LT(growth, 16u << 20) << path;
    EXPECT_EQ(read(installed()), "old program") << path;
    EXPECT_EQ(folder(), std::vector<std::string>{"vantirpdf"}) << path;
    if (path == "/huge.bin") EXPECT_LT(server.sent.load(), kCap / 2) << "the body was fetched";
  }
}

TEST_F(Updater, OnlyStrictlyNewerVersionsAreOffered) {
  const std::vector<std::pair<std::string, bool>> versions = {
      {"2.19.3", false}, {"2.19.2", false}, {"1.99.99", false},   {"2.19.3-rc.1", false},
      {"2.19.4", true},  {"v2.20.0", true}, {"3.0.0-beta", true},
  };
  for (const auto& [version, offered] : versions) {
    server.offer(version, signer.sign(release, signed_as(version)));
    const auto out = update(signer.pubkey());
    ASSERT_TRUE(out.check.ok) << version << ": " << out.check.error;
    EXPECT_EQ(out.check.value_json != "null", offered) << version;
  }
  EXPECT_EQ(read(installed()), release);  // the last offer was installed
}

TEST_F(Updater, AReleaseBuildSpeaksHttpsOnly) {
  server.offer("2.20.0", signer.sign(release, "x"));
  const auto out = update(signer.pubkey(), /*loopback_http=*/false);
  EXPECT_FALSE(out.check.ok);
  EXPECT_NE(out.check.error.find("only https is allowed"), std::string::npos) << out.check.error;
  EXPECT_EQ(read(installed()), "old program");
  EXPECT_FALSE(plugins::loopback_http_built_in());

  // Even a test build fetches plain http from the loopback interface only,
  // also where the feed points the download.
  UpdaterNetwork test_build{true};
  for (const char* url :
       {"http://example.com/latest.json", "http://10.0.0.1/x", "ftp://127.0.0.1/x",
        "file:///etc/passwd", "http://127.0.0.1.example.com/x"}) {
    EXPECT_TRUE(plugins::check_address(url, test_build).has_value()) << url;
  }
  for (const char* url : {"https://example.com/x", "http://127.0.0.1:8080/x", "http://[::1]/x",
                          "http://localhost/x"}) {
    EXPECT_FALSE(plugins::check_address(url, test_build).has_value()) << url;
  }
  const auto feed = plugins::parse_feed(
      json{{"version", "9.0.0"},
           {"platforms", {{"linux-x86_64", {{"url", "http://example.com/a"}, {"signature", "x"}}}}}}
          .dump(),
      "linux-x86_64", test_build);
  EXPECT_FALSE(feed.ok());
}

// The feed's claim is bound to the signature: the version signed in the
// trusted comment must be the offered one, so a feed that claims 2.20.0 and
// serves a correctly signed older build (the running one, or any before it)
// is refused instead of being installed, and started, again and again.
TEST_F(Updater, TheSignedVersionMustBeTheOfferedOne) {
  struct Case {
    std::string comment;
    std::string error;
    std::string offered = "2.20.0";
  };
  const std::vector<Case> cases = {
      {signed_as("2.19.3"), "signed as version 2.19.3, not as the offered 2.20.0"},
      // Build metadata names another build of the same version: it is part
      // of what was signed, though it takes no part in which is newer.
      {signed_as("2.20.0+nightly.7"),
       "signed as version 2.20.0+nightly.7, not as the offered 2.20.0"},
      {signed_as("2.20.0"), "signed as version 2.20.0, not as the offered 2.20.0+rebuilt",
       "2.20.0+rebuilt"},
      {signed_as("2.20.0+a"), "signed as version 2.20.0+a, not as the offered 2.20.0+b",
       "2.20.0+b"},
      {signed_as("2.18.0"), "signed as version 2.18.0, not as the offered 2.20.0"},
      {signed_as("2.20.1"), "signed as version 2.20.1, not as the offered 2.20.0"},
      {"timestamp:1765000000\tfile:vantirpdf", "does not name its version"},
      {"VantirPDF 2.20.0", "does not name its version"},
      {"versions:2.20.0", "does not name its version"},
      {"version:2.20.0 version:2.19.3", "does not name its version"},
      {"version:2.20", "is not a version"},
  };
  for (const auto& c : cases) {
    server.offer(c.offered, signer.sign(release, c.comment));
    const auto out = update(signer.pubkey());
    ASSERT_TRUE(out.check.ok) << c.comment << ": " << out.check.error;
    EXPECT_FALSE(out.install.ok) << c.comment;
    EXPECT_NE(out.install.error.find(c.error), std::string::npos)
        << c.comment << ": " << out.install.error;
    EXPECT_EQ(read(installed()), "old program") << c.comment;
    EXPECT_EQ(folder(), std::vector<std::string>{"vantirpdf"}) << c.comment;
  }
  // "v" before a version is the same version, in the feed and in the comment.
  server.offer("v2.20.0", signer.sign(release, signed_as("v2.20.0")));
  EXPECT_TRUE(update(signer.pubkey()).install.ok);
  EXPECT_EQ(read(installed()), release);

  // Never a version that is not newer than the running one, whatever the
  // offer says.
  plugins::UpdateOffer offer{"2.19.3", "", "", "", signer.sign(release, signed_as("2.19.3"))};
  const auto refused =
      plugins::verify_update(signer.pubkey(), offer, release, shell::parse_version("2.19.3"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("not newer than the running version 2.19.3"), std::string::npos)
      << *refused;
}

// The replay as the installed program meets it: it refuses the older build,
// writes nothing and does not start again (it would otherwise loop forever).
TEST_F(Updater, AnOlderBuildUnderANewerClaimIsNotInstalledOrStarted) {
  const fs::path program = installed();
  fs::copy_file(VANTIR_UPDATER_PROBE, program, fs::copy_options::overwrite_existing);
  const std::string before = read(program);
  const fs::path marker = dir.path() / "restarted";
  release = "#!/bin/sh\necho started > " + marker.string() + "\n";
  server.release = release;
  server.offer("2.20.0", signer.sign(release, signed_as("2.19.3")));
  const int code = run(program.string() + " " + server.url("/latest.json") + " " + signer.pubkey());
  EXPECT_EQ(WEXITSTATUS(code), 5);
  EXPECT_EQ(read(program), before);
  EXPECT_FALSE(fs::exists(marker));
}

// A build whose key is unusable cannot update: its check finds nothing and
// the later steps are refused, so nothing is fetched or written.
TEST_F(Updater, AnUnusableKeyDisablesUpdating) {
  server.offer("2.20.0", signer.sign(release, "x"));
  for (const std::string key :
       {std::string("%%%"), base64("untrusted comment: x\nAAAA\n"), std::string()}) {
    const auto out = update(key);
    EXPECT_TRUE(out.check.ok) << out.check.error;
    EXPECT_EQ(out.check.value_json, "null");
    EXPECT_EQ(read(installed()), "old program");
  }
  // A good key with a signature whose key line is garbage is refused too.
  EXPECT_NE(plugins::verify_signature(signer.pubkey(), base64("x"), release), std::nullopt);
  EXPECT_NE(plugins::verify_signature("%%%", signer.sign(release, "x"), release), std::nullopt);
}

// The old program checks, installs the new one over itself and starts it
// again with its own arguments (updater_probe.cpp).
TEST_F(Updater, AnInstalledUpdateStartsAgain) {
  const fs::path program = installed();
  fs::copy_file(VANTIR_UPDATER_PROBE, program, fs::copy_options::overwrite_existing);
  const fs::path marker = dir.path() / "restarted";
  release = "#!/bin/sh\necho \"new release started with: $*\" > " + marker.string() + "\n";
  server.release = release;
  server.offer("2.20.0", signer.sign(release, signed_as("2.20.0")));
  const int code = run(program.string() + " " + server.url("/latest.json") + " " + signer.pubkey() +
                       " --keep-me");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read(program), release);
  EXPECT_EQ(read(marker), "new release started with: " + server.url("/latest.json") + " " +
                              signer.pubkey() + " --keep-me\n");
}

// The restart replaces the process image in place: children of the old
// image (its web and network processes) end soon after, and are waited for
// by the new one, so none stays a zombie. Without the wait, the child stays.
TEST(Restart, ChildrenOfTheOldImageAreWaitedFor) {
  const std::string probe = VANTIR_UPDATER_PROBE;
  EXPECT_EQ(run(probe + " --child-before-exec reap"), 0);
  EXPECT_NE(run(probe + " --child-before-exec keep"), 0);  // the zombie the wait prevents
}

}  // namespace
}  // namespace vantir::testing
