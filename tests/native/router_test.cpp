// The IPC router: origin check, message shape, capability check, plugin
// routing, the bulk route and asset serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/startup.h"
#include "plugins/plugins.h"
#include "support/scratch.h"
#include "support/test_app.h"

namespace vantir::shell {
namespace {

using nlohmann::json;
using testing::TestApp;
namespace fs = std::filesystem;

// One message is sent under the accepted origin and then under near misses: a longer host, another
// host, another scheme, an upper-case scheme, an empty string. The refusal repeats the origin
// exactly as given, so the empty one leaves two spaces in the expected text.
TEST(Router, AnswersOnlyItsOwnOrigin) {
  TestApp t;
  const std::string message = R"({"cmd":"test_backend_detection","args":{}})";
  EXPECT_TRUE(t.call(message, "vantir-app://localhost").ok);
  for (const std::string origin :
       {"https://evil.example", "http://localhost", "vantir-app://localhost.evil", "null", "",
        "vantir-app://other", "VANTIR-APP://localhost", "file://"}) {
    const auto r = t.call(message, origin);
    EXPECT_FALSE(r.ok) << origin;
    EXPECT_EQ(r.error, "IPC refused: origin " + origin + " may not call the application");
  }
  // Refused calls run nothing.
  EXPECT_FALSE(t.call(R"({"cmd":"exit_app"})", "https://evil.example").ok);
  // An error reply alone would not show that exit_app was skipped; the fake platform's empty
  // exit_code does.
  EXPECT_FALSE(t.platform->exit_code.has_value());
}

TEST(Router, MalformedMessagesGetAnErrorEnvelope) {
  TestApp t;
  // The cases follow the order of the checks: JSON syntax, then "cmd", then "args", then the
  // command's name. "[]" is valid JSON, so it fails only at "cmd". The last text holds a NUL and
  // needs its length given: 12 characters before it, the NUL, and 11 after make 24. Without the
  // length the string would end at "nope".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "invalid IPC message: not JSON"},
      {"{", "invalid IPC message: not JSON"},
      {"[]", "invalid IPC message: \"cmd\" must be a string"},
      {R"({"args":{}})", "invalid IPC message: \"cmd\" must be a string"},
      {R"({"cmd":5})", "invalid IPC message: \"cmd\" must be a string"},
      {R"({"cmd":"get_pending_file","args":[1]})",
       "invalid IPC message: \"args\" must be an object"},
      {R"({"cmd":"get_pending_file","args":"x"})",
       "invalid IPC message: \"args\" must be an object"},
      {R"({"cmd":"nope\u0000x"})", std::string("Command nope\0x not found", 24)},
  };
  for (const auto& [message, error] : cases) {
    const auto r = t.call(message);
    EXPECT_FALSE(r.ok) << message;
    EXPECT_EQ(r.error, error) << message;
  }
}

TEST(Router, PluginCommandsPassTheCapabilityFirst) {
  TestApp t;
  struct Case {
    std::string cmd;
    std::string error;
  };
  // A refusal repeats the whole command name, and names are matched by case: "Dialog" is not
  // "dialog". The last two cases get past the capability and fail later, which their different
  // error texts prove.
  const std::vector<Case> cases = {
      {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:process|restart", "Command plugin:process|restart not allowed by ACL"},
      {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:deep-link|get_current", "Command plugin:deep-link|get_current not allowed by ACL"},
      {"plugin:fs", "Command plugin:fs not allowed by ACL"},
      {"plugin:", "Command plugin: not allowed by ACL"},
      {"plugin:Dialog|confirm", "Command plugin:Dialog|confirm not allowed by ACL"},
      // Admitted: the plugin answers (here, that no such file exists).
      {"plugin:fs|read_file", "Path does not exist: /x: No such file or directory"},
      // Admitted: the window answers it has no "other" window.
      {"plugin:window|is_maximized", "window not found: \"other\""},
  };
  for (const auto& c : cases) {
    // One argument object serves every case: "path" is for the fs command, "label" for the window
    // command, "message" for the dialog ones.
    const auto r = t.invoke(c.cmd, {{"message", "hi"}, {"path", "/x"}, {"label", "other"}});
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.error, c.error);
  }
  // The refused dialog|message call left nothing in the fake services, so it was stopped before
  // the plugin acted.
  EXPECT_TRUE(t.platform->services_.messages.empty());
}

TEST(Router, ConfirmAsksThroughTheServices) {
  TestApp t;
  // This must be a reference: the answers set below have to reach the object the plugin asks.
  auto& services = t.platform->services_;
  services.confirm_answer = false;
  auto r = t.invoke("plugin:dialog|confirm", {{"message", "Delete page 3?"}});
  ASSERT_TRUE(r.ok) << r.error;
  // A "no" from the user is a successful reply with the value false, not an error.
  EXPECT_EQ(r.value_json, "false");
  services.confirm_answer = true;
  EXPECT_EQ(t.invoke("plugin:dialog|confirm", {{"message", "Sure?"}}).value_json, "true");
  EXPECT_EQ(services.confirm_messages, (std::vector<std::string>{"Delete page 3?", "Sure?"}));
  r = t.invoke("plugin:dialog|confirm", json::object());
  EXPECT_EQ(r.error,
            "invalid args `message` for command `confirm`: command confirm missing required key "
            "message");
}

TEST(Router, ShellOpenFollowsItsRule) {
  TestApp t;
  auto& services = t.platform->services_;
  for (const std::string ok : {"https://example.com", "http://a.b", "mailto:someone@example.com",
                               "tel:0123", "https://x_y"}) {
    const auto r = t.invoke("plugin:shell|open", {{"path", ok}});
    EXPECT_TRUE(r.ok) << ok << ": " << r.error;
  }
  for (const std::string bad :
       {"file:///etc/passwd", "ftp://x.y", "https://", "https://-x", "mailto:", "tel:+", "tel:+123",
        "javascript:alert(1)", "http://a", "https://a.b\nc", "/bin/sh", "HTTPS://x.y"}) {
    const auto r = t.invoke("plugin:shell|open", {{"path", bad}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.error, "Not allowed to open this address: only web, mailto: and tel: links open");
  }
  // Five accepted addresses were opened once each, and the refused ones added nothing.
  EXPECT_EQ(services.opened.size(), 5u);
}

TEST(Router, PluginWorkRunsOffTheMainThreadAndRepliesOnIt) {
  // The real worker pool, and a main loop played by this thread.
  AppBuilder builder;
  // The factory gives the platform away as a unique_ptr; this pointer is the test's way back to it
  // and may be used only while the app keeps it alive.
  testing::FakePlatform* platform = nullptr;
  builder.plugin(plugins::make_dialog_plugin()).platform_factory([&] {
    auto p = std::make_unique<testing::FakePlatform>();
    platform = p.get();
    return p;
  });
  auto app = builder.build(build_app_context());
  std::optional<IpcReply> reply;
  app->handle_ipc("vantir-app://localhost",
                  R"({"cmd":"plugin:dialog|confirm","args":{"message":"?"}})",
                  [&](IpcReply r) { reply = std::move(r); });
  EXPECT_FALSE(reply.has_value());  // not answered inline
  // Waits at least 500 times 2 ms, about a second, before giving up, and stops as soon as the
  // reply is there.
  for (int i = 0; i < 500 && !reply; ++i) {
    // Runs what was queued for the main thread. The reply callback is expected to run in here, on
    // this thread, which is why `reply` needs no lock.
    platform->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value_json, "true");
  EXPECT_EQ(platform->services_.confirm_messages, std::vector<std::string>{"?"});
}

// Builds a bulk request: the command in the path, its arguments as percent-encoded JSON in a
// header, and the raw bytes in the body.
SchemeRequest bulk(const std::string& cmd, const json& args, std::string body = {}) {
  SchemeRequest r;
  r.method = "POST";
  r.path = "/ipc/" + cmd;
  std::string encoded;
  // Everything but letters and digits is escaped: {"a":1} becomes %7B%22a%22%3A1%7D. The unsigned
  // type matters, because a negative char is not a valid argument for isalnum and would print more
  // than two hex digits.
  for (unsigned char c : args.dump()) {
    if (std::isalnum(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      // Room for "%", two hex digits and the closing NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  // The origin must stay first: BulkRoute replaces headers[0] to play another origin.
  r.headers = {{"origin", "vantir-app://localhost"}, {"x-vantir-args", encoded}};
  r.body = std::move(body);
  return r;
}

TEST(BulkRoute, CarriesFileBytesWithoutJson) {
  TestApp t;
  const testing::TempDir scratch("vantir-bulk");
  const fs::path& home = scratch.path();
  std::string bytes(300000, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values, NUL and line breaks included,
  // before it repeats. Any step that treated the bytes as text would change them.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(home / "big.pdf", std::ios::binary) << bytes;
  const testing::SavedEnv saved_env{"HOME"};
  ::setenv("HOME", home.c_str(), 1);

  auto r = t.app->handle_scheme_request(
      bulk("read_file_content", {{"filePath", (home / "big.pdf").string()}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime_type, "application/octet-stream");
  // Compared with == inside EXPECT_TRUE so that a failure does not print 300000 bytes.
  EXPECT_TRUE(r.body == bytes);

  // A failed read comes back as a JSON envelope, and the MIME type tells it from file bytes.
  r = t.app->handle_scheme_request(bulk("read_file_content", {{"filePath", "x.pdf"}}));
  EXPECT_EQ(r.mime_type, "application/json");
  EXPECT_EQ(json::parse(r.body), (json{{"ok", false}, {"error", "File path must be absolute"}}));

  r = t.app->handle_scheme_request(bulk("read_file_content", json::object()));
  EXPECT_EQ(json::parse(r.body)["error"],
            "invalid args `filePath` for command `read_file_content`: command read_file_content "
            "missing required key filePath");

  // export_file: bytes in the body, the chosen path back.
  t.platform->services_.save_answer = (home / "out.vpdf").string();
  r = t.app->handle_scheme_request(
      bulk("export_file",
           {{"defaultFilename", "a.vpdf"}, {"filterName", "VPDF"}, {"extension", "vpdf"}}, bytes));
  EXPECT_EQ(json::parse(r.body), (json{{"ok", true}, {"value", (home / "out.vpdf").string()}}));
  EXPECT_EQ(fs::file_size(home / "out.vpdf"), bytes.size());
  t.platform->services_.save_answer.reset();
  // With no save answer set, the export is still a success, and its value is null instead of a
  // path.
  r = t.app->handle_scheme_request(
      bulk("export_file",
           {{"defaultFilename", "a.vpdf"}, {"filterName", "VPDF"}, {"extension", "vpdf"}}, "x"));
  EXPECT_EQ(json::parse(r.body), (json{{"ok", true}, {"value", nullptr}}));
  // Two keys are missing here; the error names filterName, not extension.
  r = t.app->handle_scheme_request(bulk("export_file", {{"defaultFilename", "a.vpdf"}}));
  EXPECT_EQ(json::parse(r.body)["error"],
            "invalid args `filterName` for command `export_file`: command export_file missing "
            "required key filterName");

  // The bulk route does not run every command: exit_app is "not found" here, and exit_code stays
  // empty.
  r = t.app->handle_scheme_request(bulk("exit_app", json::object()));
  EXPECT_EQ(json::parse(r.body)["error"], "Command exit_app not found");
  EXPECT_FALSE(t.platform->exit_code.has_value());

  // Another origin, or a GET, is refused.
  SchemeRequest foreign = bulk("read_file_content", {{"filePath", (home / "big.pdf").string()}});
  foreign.headers[0].second = "https://evil.example";
  r = t.app->handle_scheme_request(foreign);
  EXPECT_EQ(r.status, 403);
  EXPECT_FALSE(r.body == bytes);
  SchemeRequest get = bulk("read_file_content", {{"filePath", (home / "big.pdf").string()}});
  get.method = "GET";
  r = t.app->handle_scheme_request(get);
  EXPECT_EQ(json::parse(r.body)["ok"], false);
}

TEST(SchemeRequests, OtherPathsAreAssets) {
  TestApp t;
  SchemeRequest r;
  r.method = "GET";
  // This path gets the index page itself, as HTML.
  r.path = "/pdf-upload";
  const auto index = t.app->handle_scheme_request(r);
  EXPECT_EQ(index.mime_type, "text/html");
  EXPECT_EQ(index.body, *embedded_assets().get("/index.html"));
}

}  // namespace
}  // namespace vantir::shell
