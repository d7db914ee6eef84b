// The file-system plugin's confinement: which paths the scopes admit, and the
// plugin's commands as the page reaches them through the capability check.
#include "plugins/fs_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/scratch.h"
#include "support/test_app.h"

namespace vantir::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plugins::confine_path;
using plugins::PathUse;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(dir.path());
    write(root / "home/docs/a.pdf", "%PDF-a");
    write(root / "home/private/key", "secret");
    write(root / "homeless/x.pdf", "%PDF-x");
    write(root / "outside/secret.pdf", "%PDF-s");
    fs::create_symlink(root / "outside/secret.pdf", root / "home/link-out.pdf");
    fs::create_symlink(root / "home/docs/a.pdf", root / "home/link-in.pdf");
    fs::create_symlink(root / "outside", root / "home/dir-out");
  }

  plugins::FolderResolver folders() const {
    return
        [home = (root / "home").string()](std::string_view variable) -> std::optional<std::string> {
          if (variable == "HOME") return home;
          return std::nullopt;
        };
  }

  TempDir dir;
  fs::path root;
};

TEST_F(FsScope, AdmitsInsideAndRefusesEverythingLeadingOut) {
  shell::ResolvedScope scope;
  scope.global.allow = {{{"path", "$HOME"}}, {{"path", "$HOME/**"}}};
  scope.global.deny = {{{"path", "$HOME/private/**"}}};
  const std::string r = root.string();
  struct Case {
    std::string path;
    PathUse use;
    std::string refusal;  // empty: admitted
  };
  const std::vector<Case> cases = {
      {r + "/home/docs/a.pdf", PathUse::kExisting, ""},
      {r + "/home", PathUse::kExisting, ""},
      {r + "/home/link-in.pdf", PathUse::kExisting, ""},
      {r + "/home/docs/new.pdf", PathUse::kCreate, ""},
      {r + "/outside/secret.pdf", PathUse::kExisting, "Path is outside the allowed scope: "},
      {r + "/homeless/x.pdf", PathUse::kExisting, "Path is outside the allowed scope: "},
      {r + "/home/link-out.pdf", PathUse::kExisting, "Path is outside the allowed scope: "},
      {r + "/home/dir-out/secret.pdf", PathUse::kExisting, "Path is outside the allowed scope: "},
      {r + "/home/dir-out/new.pdf", PathUse::kCreate, "Path is outside the allowed scope: "},
      {r + "/home/private/key", PathUse::kExisting, "Path is outside the allowed scope: "},
      {r + "/home/docs/../../outside/secret.pdf", PathUse::kExisting,
       "Path has a relative component: "},
      {r + "/home/./docs/a.pdf", PathUse::kExisting, "Path has a relative component: "},
      {"home/docs/a.pdf", PathUse::kExisting, "Path is not absolute: "},
      {"", PathUse::kExisting, "Path is not absolute: "},
      {r + "/home/docs/missing.pdf", PathUse::kExisting, "Path does not exist: "},
      {r + "/home/nofolder/new.pdf", PathUse::kCreate, "Path does not exist: "},
  };
  for (const auto& c : cases) {
    const auto decision = confine_path(c.path, scope, c.use, folders());
    if (c.refusal.empty()) {
      EXPECT_TRUE(decision.canonical.has_value()) << c.path << ": " << decision.refusal;
    } else {
      EXPECT_FALSE(decision.canonical.has_value()) << c.path;
      EXPECT_TRUE(decision.refusal.starts_with(c.refusal + c.path)) << decision.refusal;
    }
  }
  // The admitted form is the canonical one.
  EXPECT_EQ(confine_path(r + "/home/link-in.pdf", scope, PathUse::kExisting, folders()).canonical,
            r + "/home/docs/a.pdf");
}

TEST_F(FsScope, CommandScopesAddToTheGlobalOneAndOtherSystemsEntriesDoNotApply) {
  const std::string inside = (root / "home/docs/a.pdf").string();
  shell::ResolvedScope scope;
  // The read-file scope as configured: entries for macOS and Windows only.
  scope.command.push_back({{{{"path", "$HOME/**"}, {"platform", "macOS"}},
                            {{"path", "C:\\**"}, {"platform", "windows"}}},
                           {}});
  EXPECT_FALSE(confine_path(inside, scope, PathUse::kExisting, folders()).canonical);
  scope.command.push_back({{{{"path", "$HOME/docs/*"}}}, {}});
  EXPECT_TRUE(confine_path(inside, scope, PathUse::kExisting, folders()).canonical);
  // "*" stays within one level; an unknown variable admits nothing.
  write(root / "home/docs/deeper/b.pdf", "%PDF");
  EXPECT_FALSE(
      confine_path((root / "home/docs/deeper/b.pdf").string(), scope, PathUse::kExisting, folders())
          .canonical);
  shell::ResolvedScope unknown;
  unknown.global.allow = {{{"path", "$NOWHERE/**"}}};
  EXPECT_FALSE(confine_path(inside, unknown, PathUse::kExisting, folders()).canonical);
  // A command scope's denial wins over the global allowance.
  shell::ResolvedScope denied;
  denied.global.allow = {{{"path", "$HOME/**"}}};
  denied.command.push_back({{}, {{{"path", "$HOME/docs/**"}}}});
  EXPECT_FALSE(confine_path(inside, denied, PathUse::kExisting, folders()).canonical);
}

TEST(FsGlob, PatternPieces) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/a/**", "/a/b/c", true},      {"/a/**", "/a", false},
      {"/a/*", "/a/b", true},         {"/a/*", "/a/b/c", false},
      {"/a/?.pdf", "/a/x.pdf", true}, {"/a/?.pdf", "/a/xy.pdf", false},
      {"/a/**/c", "/a/b/x/c", true},  {"/a", "/ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugins::path_glob_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  }
}

// The plugin as the page calls it: the capability's scopes for this machine
// are HOME, the XDG data folder, the user folders and the program's folder.
TEST(FsPlugin, ReadsWithinTheGrantedScopesOnly) {
  TempDir home("vantir-fs-home");
  TempDir elsewhere("vantir-fs-out");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home.path().c_str(), 1);
  write(home.path() / "Documents/report.pdf", std::string("%PDF\x00\xff", 6));
  write(elsewhere.path() / "other.pdf", "%PDF");
  fs::create_symlink(elsewhere.path() / "other.pdf", home.path() / "Documents/alias.pdf");

  TestApp t;
  auto r = t.invoke("plugin:fs|read_file", {{"path", (home.path() / "Documents/report.pdf")}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(json::parse(r.value_json), json({37, 80, 68, 70, 0, 255}));
  r = t.invoke("plugin:fs|read_text_file", {{"path", (home.path() / "Documents/report.pdf")}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(json::parse(r.value_json).get<std::string>().starts_with("%PDF"));
  EXPECT_EQ(t.invoke("plugin:fs|exists", {{"path", (home.path() / "nothing.pdf")}}).value_json,
            "false");

  for (const fs::path& refused :
       {elsewhere.path() / "other.pdf", home.path() / "Documents/alias.pdf"}) {
    r = t.invoke("plugin:fs|read_file", {{"path", refused}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Path is outside the allowed scope: " + refused.string());
  }
  r = t.invoke("plugin:fs|read_file", json::object());
  EXPECT_EQ(r.error,
            "invalid args `path` for command `read_file`: command read_file missing required key "
            "path");

  // Writes stay inside too, and never follow a link out.
  r = t.invoke("plugin:fs|write_text_file",
               {{"path", (home.path() / "Documents/note.md")}, {"data", "# hi"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(t.invoke("plugin:fs|read_text_file", {{"path", (home.path() / "Documents/note.md")}})
                .value_json,
            "\"# hi\"");
  r = t.invoke("plugin:fs|write_text_file",
               {{"path", (home.path() / "Documents/alias.pdf")}, {"data", "x"}});
  EXPECT_FALSE(r.ok);
  std::ifstream kept(elsewhere.path() / "other.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "%PDF");
}

}  // namespace
}  // namespace vantir::testing
