// The program's own commands through the whole IPC path: names, arguments,
// replies and error texts.
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/startup.h"
#include "support/scratch.h"
#include "support/test_app.h"

namespace vantir::commands {
namespace {

using nlohmann::json;
using testing::TestApp;
namespace fs = std::filesystem;

// Startup state is reached through free functions and outlives an app, so it is reset around each
// test. GoogleTest builds a new fixture per test, which also gives each one a fresh app and fresh
// fake services.
class OwnCommands : public ::testing::Test {
 protected:
  void SetUp() override { reset_startup_state_for_tests(); }
  void TearDown() override { reset_startup_state_for_tests(); }
  TestApp t;
};

// The names are near misses of real commands: other case, camel case, a stray space, a hyphen, a
// plural. None may be trimmed, folded or completed into a match.
TEST_F(OwnCommands, NamesMatchExactly) {
  const std::vector<std::string> unknown = {"Exit_app",
                                            "TEST_BACKEND_DETECTION",
                                            "readFileContent",
                                            "read_file_content ",
                                            " exit_app",
                                            "exit-app",
                                            "",
                                            "open_external_URL",
                                            "plugin_dialog",
                                            "get_pending_files",
                                            "frontendReady"};
  for (const auto& name : unknown) {
    const auto r = t.invoke(name, json::object());
    EXPECT_FALSE(r.ok) << name;
    // The name is echoed as it came, spaces included; the empty name leaves two spaces in a row.
    EXPECT_EQ(r.error, "Command " + name + " not found");
  }
  // Several of the names resemble `exit_app`, so this shows that none of them reached it.
  EXPECT_FALSE(t.platform->exit_code.has_value());
}

TEST_F(OwnCommands, RepliesOfTheSmallCommands) {
  // The second set has keys the command does not know, one of them with a number where another
  // command wants a string. Unknown keys must not cause an error.
  for (const json& args : {json::object(), json{{"x", 1}, {"filePath", 2}}}) {
    const auto r = t.invoke("test_backend_detection", args);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value_json, json(std::string(kBackendDetectionReply)).dump());
  }
  // Null because the fixture's reset left no file waiting.
  EXPECT_EQ(t.invoke("get_pending_file").value_json, "null");
  EXPECT_EQ(t.invoke("mark_file_processed").value_json, "null");
  // The reply is a bare null, so the effect has to be read from the startup state itself.
  EXPECT_TRUE(file_processed_for_tests());
  EXPECT_EQ(t.invoke("frontend_ready").value_json, "null");
  EXPECT_EQ(t.invoke("check_file_associations").value_json, "[]");
  // Without "args" at all, and with null args.
  EXPECT_TRUE(t.call(R"({"cmd":"test_backend_detection"})").ok);
  EXPECT_TRUE(t.call(R"({"cmd":"test_backend_detection","args":null})").ok);
  // Left to the end because it asks the app to exit; the fake platform records the code and the
  // test carries on.
  const auto exit = t.invoke("exit_app");
  EXPECT_EQ(exit.value_json, "null");
  EXPECT_EQ(t.platform->exit_code, 0);
}

TEST_F(OwnCommands, ArgumentErrorsRunNothing) {
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  // Keys are case-sensitive, so "filepath" counts as missing. Bytes must fit 0 to 255, so 256 and
  // -1 are both refused and not wrapped. In the last case `content` is missing and
  // `defaultFilename` has the wrong type; the error names `content`, which fixes the order in
  // which arguments are checked.
  const std::vector<Case> cases = {
      {"read_file_content", json::object(),
       "invalid args `filePath` for command `read_file_content`: command read_file_content "
       "missing required key filePath"},
      {"read_file_content",
       {{"filepath", "/x"}},
       "invalid args `filePath` for command `read_file_content`: command read_file_content "
       "missing required key filePath"},
      {"read_file_content",
       {{"filePath", json::array({47})}},
       "invalid args `filePath` for command `read_file_content`: invalid type: sequence, expected "
       "a string"},
      {"open_external_url",
       {{"url", 5}},
       "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a "
       "string"},
      {"export_file",
       {{"content", {1, 256}},
        {"defaultFilename", "a.pdf"},
        {"filterName", "PDF"},
        {"extension", "pdf"}},
       "invalid args `content` for command `export_file`: invalid value: integer `256`, expected "
       "u8"},
      {"export_file",
       {{"content", {-1}},
        {"defaultFilename", "a.pdf"},
        {"filterName", "PDF"},
        {"extension", "pdf"}},
       "invalid args `content` for command `export_file`: invalid value: integer `-1`, expected "
       "u8"},
      {"export_file",
       {{"content", {1}}, {"defaultFilename", "a.pdf"}, {"extension", "pdf"}},
       "invalid args `filterName` for command `export_file`: command export_file missing "
       "required key filterName"},
      {"export_file",
       {{"defaultFilename", 1}, {"filterName", "PDF"}, {"extension", "pdf"}},
       "invalid args `content` for command `export_file`: command export_file missing required "
       "key content"},
  };
  for (const auto& c : cases) {
    const auto r = t.invoke(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_TRUE(t.platform->services_.save_requests.empty());  // no dialog was shown
  // No address was handed over either, so the wrongly typed `url` stopped the command before its
  // work.
  EXPECT_TRUE(t.platform->services_.opened.empty());
}

TEST_F(OwnCommands, OpenExternalUrlHandsWebLinksOverUnchanged) {
  auto& services = t.platform->services_;
  // Holds a space, quotes, a caret and a semicolon, which a shell or a re-encoding step would
  // change. The address must reach the opener byte for byte.
  const std::string link = "https://example.com/search?q=a b&x=\"1\"^2;rm -rf ~";
  auto r = t.invoke("open_external_url", {{"url", link}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_json, "null");
  ASSERT_EQ(services.opened.size(), 1u);
  EXPECT_EQ(services.opened[0], link);

  // Besides other schemes, the list has an address without a host, one with a line break, one that
  // starts like a command-line option and one with a single slash.
  for (const std::string refused :
       {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "ftp://x.y/", "/usr/bin/xterm",
        "https://", "http://a.b/\nx", "-e https://x.y/", "HTTPS:/x"}) {
    r = t.invoke("open_external_url", {{"url", refused}});
    EXPECT_FALSE(r.ok) << refused;
    EXPECT_EQ(r.error, "Only http and https addresses can be opened");
  }
  // Still the one link from above: a refused address never gets as far as the opener.
  EXPECT_EQ(services.opened.size(), 1u);

  // The scheme is matched without regard to case, unlike command names and argument keys.
  EXPECT_TRUE(t.invoke("open_external_url", {{"url", "HTTP://Example.com"}}).ok);
  // Set only now, so the calls before it succeed. The opener's own text must then reach the page
  // unchanged.
  services.open_error = "Failed to launch the default browser";
  r = t.invoke("open_external_url", {{"url", "http://example.com"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Failed to launch the default browser");
}

TEST_F(OwnCommands, ExportFileWritesThroughTheSaveDialog) {
  auto& services = t.platform->services_;
  const testing::TempDir scratch("vantir-export");
  const fs::path& dir = scratch.path();
  // The content ends in 0 and 255 to catch handling as text, and the extra key must be ignored.
  const json args = {{"content", {37, 80, 68, 70, 0, 255}},
                     {"defaultFilename", "notes_annotated.pdf"},
                     {"filterName", "PDF Document"},
                     {"extension", "pdf"},
                     {"ignored", true}};
  // Cancelled: null, nothing written.
  auto r = t.invoke("export_file", args);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_json, "null");
  // Fatal, because the next lines index the list. The dialog was shown once even though it was
  // then cancelled.
  ASSERT_EQ(services.save_requests.size(), 1u);
  EXPECT_EQ(services.save_requests[0].default_filename, "notes_annotated.pdf");
  EXPECT_EQ(services.save_requests[0].filter_name, "PDF Document");
  EXPECT_EQ(services.save_requests[0].extension, "pdf");
  EXPECT_TRUE(fs::is_empty(dir));

  // Chosen: the bytes, replacing an existing file.
  const fs::path target = dir / "out.pdf";
  // The temporary stream closes at the end of the statement. These 24 bytes are more than the 6
  // exported, so a write that did not cut the file would leave a tail.
  std::ofstream(target) << "an older and longer file";
  services.save_answer = target.string();
  r = t.invoke("export_file", args);
  ASSERT_TRUE(r.ok) << r.error;
  // The reply is the chosen path as a JSON string, so the page can tell a save from a cancel,
  // which gives null.
  EXPECT_EQ(r.value_json, json(target.string()).dump());
  std::ifstream in(target, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // The length 6 is passed because the NUL would otherwise end the literal after "%PDF".
  EXPECT_EQ(s.str(), std::string("%PDF\0\xff", 6));

  // Empty content: an empty file.
  json empty = args;
  // Written to the same target, which holds 6 bytes by now, so size 0 means it was emptied and the
  // empty list was not taken as nothing to do.
  empty["content"] = json::array();
  ASSERT_TRUE(t.invoke("export_file", empty).ok);
  EXPECT_EQ(fs::file_size(target), 0u);

  // A path that cannot be written: the system's text alone.
  services.save_answer = (dir / "no" / "such" / "folder.pdf").string();
  r = t.invoke("export_file", args);
  EXPECT_FALSE(r.ok);
  // The text for a missing parent folder, with no prefix or path added.
  EXPECT_EQ(r.error, "No such file or directory");
}

TEST_F(OwnCommands, ReadFileContentRepliesAnArrayOfNumbers) {
  const testing::TempDir scratch("vantir-home");
  const fs::path& home = scratch.path();
  // Three bytes that plain text handling would spoil: a NUL and a byte that is not valid UTF-8
  // follow the percent sign.
  std::ofstream(home / "a.pdf", std::ios::binary) << std::string("%\0\xff", 3);
  // HOME is saved before it is changed, and then points at the scratch folder so that the file
  // lies inside the home folder.
  const testing::SavedEnv saved_env{"HOME"};
  ::setenv("HOME", home.c_str(), 1);
  const auto r = t.invoke("read_file_content", {{"filePath", (home / "a.pdf").string()}});
  ASSERT_TRUE(r.ok) << r.error;
  // Compared as raw text, which also fixes the compact form without spaces.
  EXPECT_EQ(r.value_json, "[37,0,255]");
  const auto missing = t.invoke("read_file_content", {{"filePath", "relative.pdf"}});
  EXPECT_EQ(missing.error, "File path must be absolute");
}

}  // namespace
}  // namespace vantir::commands
