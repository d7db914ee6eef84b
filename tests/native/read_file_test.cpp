// read_file_content: every way out of the user's folders, and the size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "commands/file_commands.h"
#include "shell/output.h"
#include "support/scratch.h"

namespace vantir::commands {
namespace {

namespace fs = std::filesystem;

class ReadFileContent : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_env_.unset_all();
    root_ = scratch_.path();
    home_ = root_ / "home" / "ann";
    fs::create_directories(home_ / "Documents");
    fs::create_directories(home_ / "dir");
    fs::create_directories(root_ / "home" / "anna");
    fs::create_directories(root_ / "outside");
    write(home_ / "Documents" / "doc.pdf", "%PDF-1.7 hello");
    write(home_ / "empty.pdf", "");
    write(root_ / "home" / "anna" / "x.pdf", "not yours");
    write(root_ / "outside" / "secret.pdf", "secret");
    fs::create_symlink(root_ / "outside" / "secret.pdf", home_ / "escape.pdf");
    fs::create_symlink(home_ / "Documents" / "doc.pdf", home_ / "inner.pdf");
    ::mkfifo((home_ / "pipe.pdf").c_str(), 0600);
    ::setenv("HOME", home_.c_str(), 1);
    shell::set_line_sink_for_tests([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override { shell::set_line_sink_for_tests({}); }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string error_of(const std::string& path) {
    auto r = read_file_content(path);
    return r.ok() ? "<read " + std::to_string(r.value->size()) + " bytes>" : r.error;
  }

  testing::SavedEnv saved_env_{"HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA"};
  testing::TempDir scratch_{"vantir-read"};
  fs::path root_, home_;
  std::vector<std::string> lines_;
};

TEST_F(ReadFileContent, ChecksInOrderWithExactTexts) {
  const std::string outside = "File path is outside of allowed directories";
  const std::string not_regular = "Path does not point to a regular file";
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Documents/doc.pdf", "File path must be absolute"},
      {"", "File path must be absolute"},
      {"~/Documents/doc.pdf", "File path must be absolute"},
      {(home_ / "missing.pdf").string(), "Failed to canonicalize path: No such file or directory"},
      {(home_ / "Documents" / "doc.pdf").string(), "<read 14 bytes>"},
      {(home_ / ".." / "ann" / "Documents" / "doc.pdf").string(), "<read 14 bytes>"},
      {(home_ / "inner.pdf").string(), "<read 14 bytes>"},
      {(home_ / ".." / "anna" / "x.pdf").string(), outside},  // shares "ann"
      {(root_ / "home" / "anna" / "x.pdf").string(), outside},
      {(home_ / "escape.pdf").string(), outside},  // a symbolic link out of HOME
      {(home_ / ".." / ".." / "outside" / "secret.pdf").string(), outside},
      {"/etc/passwd", outside},
      {(home_ / "dir").string(), not_regular},
      {home_.string(), not_regular},
      {(home_ / "pipe.pdf").string(), not_regular},  // would block the window
      {(home_ / "empty.pdf").string(), "<read 0 bytes>"},
  };
  for (const auto& [path, want] : table) EXPECT_EQ(error_of(path), want) << path;
}

TEST_F(ReadFileContent, WritesItsLines) {
  const std::string doc = (home_ / "Documents" / "doc.pdf").string();
  const std::string via_link = (home_ / "inner.pdf").string();
  ASSERT_TRUE(read_file_content(via_link).ok());
  EXPECT_EQ(lines_, (std::vector<std::string>{"Reading file content from: " + via_link,
                                              "Successfully read 14 bytes from " + doc}));
  lines_.clear();
  ASSERT_TRUE(read_file_content((home_ / "empty.pdf").string()).ok());
  EXPECT_EQ(lines_.back(), "Successfully read 0 bytes from " + (home_ / "empty.pdf").string());
  lines_.clear();
  EXPECT_FALSE(read_file_content("relative.pdf").ok());
  EXPECT_EQ(lines_, std::vector<std::string>{"Reading file content from: relative.pdf"});
}

TEST_F(ReadFileContent, AllowedFoldersComeFromTheEnvironmentOnEveryCall) {
  const std::string doc = (home_ / "Documents" / "doc.pdf").string();
  ::unsetenv("HOME");
  EXPECT_EQ(error_of(doc), "File path is outside of allowed directories");
  ::setenv("USERPROFILE", home_.c_str(), 1);
  EXPECT_EQ(error_of(doc), "<read 14 bytes>");
  ::setenv("HOME", "", 1);  // an empty HOME is passed over
  EXPECT_EQ(error_of(doc), "<read 14 bytes>");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(error_of(doc), "File path is outside of allowed directories");
  ::setenv("LOCALAPPDATA", (home_ / "Documents").c_str(), 1);
  EXPECT_EQ(error_of(doc), "<read 14 bytes>");
  ::setenv("LOCALAPPDATA", (home_ / "Documents" / "doc.pdf" / "x").c_str(), 1);  // unresolvable
  ::setenv("APPDATA", "\xff\xfe", 1);                                            // not Unicode text
  EXPECT_EQ(error_of(doc), "File path is outside of allowed directories");
  // A folder given through a symbolic link admits what lies below its target.
  fs::create_symlink(home_, root_ / "home-link");
  ::setenv("HOME", (root_ / "home-link").c_str(), 1);
  EXPECT_EQ(error_of(doc), "<read 14 bytes>");
}

TEST_F(ReadFileContent, ReadsExactly50MiBAndRefusesOneByteMore) {
  const fs::path exact = home_ / "exact.pdf";
  const fs::path over = home_ / "over.pdf";
  { std::ofstream(exact, std::ios::binary); }
  { std::ofstream(over, std::ios::binary); }
  fs::resize_file(exact, kMaxReadSize);
  fs::resize_file(over, kMaxReadSize + 1);
  auto r = read_file_content(exact.string());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value->size(), kMaxReadSize);
  EXPECT_EQ(error_of(over.string()), "File too large: 52428801 bytes (max: 52428800 bytes)");
}

TEST_F(ReadFileContent, ProcEntriesAreReadByContentNotBySize) {
  // /proc files report size 0; the read still stops at the limit.
  ::setenv("HOME", "/proc", 1);
  auto status = read_file_content("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error;
  EXPECT_NE(status.value->find("Name:"), std::string::npos);
  EXPECT_EQ(error_of("/proc/self/fd"), "Path does not point to a regular file");
  // /proc/self/mem cannot be read at offset 0: the read failure is reported.
  lines_.clear();
  const std::string mem = error_of("/proc/self/mem");
  EXPECT_TRUE(mem.starts_with("Failed to read file: ")) << mem;
  EXPECT_TRUE(lines_.back().starts_with("Failed to read file /proc/")) << lines_.back();
  // Devices are not regular files.
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(error_of("/dev/null"), "Path does not point to a regular file");
  EXPECT_EQ(error_of("/dev/zero"), "Path does not point to a regular file");
}

// Files named on the command line are read wherever they lie; nothing beside
// them is: not their neighbours, not their folder, not a link to them that
// lies elsewhere, and not a file that was named only under another name.
TEST_F(ReadFileContent, CommandLinePathsAreAdmittedExactly) {
  write(root_ / "outside" / "named.pdf", "%PDF named");
  fs::create_symlink(root_ / "outside" / "named.pdf", root_ / "outside" / "alias.pdf");
  fs::create_symlink(root_ / "outside" / "secret.pdf", root_ / "outside" / "named-link.pdf");
  const std::string outside_text = "File path is outside of allowed directories";
  const std::vector<std::string> named = {(root_ / "outside" / "named.pdf").string(),
                                          (root_ / "outside" / "named-link.pdf").string(),
                                          "relative.pdf", ""};
  auto read = [&](const fs::path& p) {
    auto r = read_file_content(p.string(), named);
    return r.ok() ? *r.value : "error: " + r.error;
  };
  const std::vector<std::pair<fs::path, std::string>> table = {
      {root_ / "outside" / "named.pdf", "%PDF named"},
      // Another spelling of the same file is the same file.
      {root_ / "outside" / "alias.pdf", "%PDF named"},
      // A named link admits the file it leads to, as named.
      {root_ / "outside" / "named-link.pdf", "secret"},
      {root_ / "outside" / "secret.pdf", "secret"},
      {root_ / "outside", "error: " + outside_text},
      {root_ / "home" / "anna" / "x.pdf", "error: " + outside_text},
      {root_ / "outside" / "named.pdf.bak",
       "error: Failed to canonicalize path: No such file or "
       "directory"},
  };
  for (const auto& [path, want] : table) EXPECT_EQ(read(path), want) << path;
  // The folder rule still holds for everything else.
  EXPECT_EQ(read(home_ / "Documents" / "doc.pdf"), "%PDF-1.7 hello");
  EXPECT_EQ(error_of((root_ / "outside" / "named.pdf").string()), outside_text);

  // The problem check agrees with the read.
  EXPECT_EQ(startup_file_problem((root_ / "outside" / "named.pdf").string(), named), std::nullopt);
  EXPECT_EQ(startup_file_problem((root_ / "home" / "anna" / "x.pdf").string(), named),
            outside_text);
  EXPECT_EQ(startup_file_problem((home_ / "pipe.pdf").string(), named),
            "Path does not point to a regular file");
}

// The system's calls end a path at its first NUL: "doc.pdf\0.pdf" is no
// name of "doc.pdf" and is refused, as is every path holding a NUL.
TEST_F(ReadFileContent, APathWithANulIsRefused) {
  const std::string doc = (home_ / "Documents" / "doc.pdf").string();
  for (const std::string& path :
       {doc + std::string(1, '\0') + ".pdf", doc + std::string(1, '\0'),
        (home_ / "Documents").string() + std::string(1, '\0') + "/doc.pdf"}) {
    EXPECT_EQ(error_of(path), "File path contains a NUL character");
    EXPECT_TRUE(startup_file_problem(path, {}).has_value());
  }
  EXPECT_EQ(error_of(doc), "<read 14 bytes>");
}

}  // namespace
}  // namespace vantir::commands
