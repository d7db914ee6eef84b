// The file-system plugin's confinement: which paths the scopes admit, and the
// plugin's commands as the page reaches them through the capability check.
#include "plugins/fs_scope.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "commands/bulk_route.h"
#include "commands/file_commands.h"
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
      // New folders below an existing one, for a recursive mkdir.
      {r + "/home/docs/a/b/c", PathUse::kCreateDeep, ""},
      {r + "/home/dir-out/a/b", PathUse::kCreateDeep, "Path is outside the allowed scope: "},
      {r + "/homeless/a/b", PathUse::kCreateDeep, "Path is outside the allowed scope: "},
      {r + "/home/private/a/b", PathUse::kCreateDeep, "Path is outside the allowed scope: "},
      {r + "/home/docs/a/../../../outside", PathUse::kCreateDeep,
       "Path has a relative component: "},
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

// The program's folders (where it runs from, and ~/.local/bin where it is
// installed) stay out of reach even of scopes that name them, as the
// capability's scope for the program's own folder and HOME do.
TEST_F(FsScope, NothingInTheProgramsFoldersIsAdmitted) {
  const std::string r = root.string();
  write(root / "prog/vantirpdf", "ELF");
  write(root / "home/.local/bin/vantirpdf", "ELF");
  write(root / "home/.local/share/notes.txt", "n");
  fs::create_symlink(root / "prog/vantirpdf", root / "home/link-to-program");
  fs::create_symlink(root / "home/.local/bin", root / "home/bin-link");
  const plugins::FolderResolver with_program =
      [home = r + "/home", exe = r + "/prog"](std::string_view v) -> std::optional<std::string> {
    if (v == "HOME") return home;
    if (v == "EXE" || v == "RESOURCE") return exe;
    return std::nullopt;
  };
  shell::ResolvedScope scope;
  scope.global.allow = {{{"path", "$HOME"}},
                        {{"path", "$HOME/**"}},
                        {{"path", "$RESOURCE"}},
                        {{"path", "$RESOURCE/**"}}};
  struct Case {
    std::string path;
    PathUse use;
    bool admitted;
    bool holds_program_folder;  // of an admitted path
  };
  const std::vector<Case> cases = {
      {r + "/prog/vantirpdf", PathUse::kExisting, false, false},
      {r + "/prog/new-program", PathUse::kCreate, false, false},
      {r + "/prog", PathUse::kExisting, false, false},
      {r + "/prog/sub/deeper", PathUse::kCreateDeep, false, false},
      {r + "/home/.local/bin/vantirpdf", PathUse::kExisting, false, false},
      {r + "/home/.local/bin/other", PathUse::kCreate, false, false},
      {r + "/home/.local/bin", PathUse::kExisting, false, false},
      {r + "/home/link-to-program", PathUse::kExisting, false, false},
      {r + "/home/bin-link/vantirpdf", PathUse::kExisting, false, false},
      {r + "/home/bin-link/new", PathUse::kCreate, false, false},
      // Beside them, and above them: admitted, but the folders above hold them.
      {r + "/home/.local/share/notes.txt", PathUse::kExisting, true, false},
      {r + "/home/.local/binary", PathUse::kCreate, true, false},
      {r + "/home/.local", PathUse::kExisting, true, true},
      {r + "/home", PathUse::kExisting, true, true},
  };
  for (const auto& c : cases) {
    const auto decision = confine_path(c.path, scope, c.use, with_program);
    EXPECT_EQ(decision.canonical.has_value(), c.admitted) << c.path << ": " << decision.refusal;
    if (!c.admitted) {
      EXPECT_EQ(decision.refusal, "Path is outside the allowed scope: " + c.path);
    } else if (decision.canonical) {
      EXPECT_EQ(plugins::holds_program_folder(*decision.canonical, with_program),
                c.holds_program_folder)
          << c.path;
    }
  }
  // Not made yet, the install folder is kept out all the same.
  fs::remove_all(root / "home/.local/bin");
  for (const std::string& path : {r + "/home/.local/bin", r + "/home/.local/bin/vantirpdf"}) {
    const PathUse use = path.ends_with("bin") ? PathUse::kCreate : PathUse::kCreateDeep;
    EXPECT_FALSE(confine_path(path, scope, use, with_program).canonical) << path;
  }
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
      {"/a/**", "/a/b/c", true},
      {"/a/**", "/a", false},
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},
      {"/a/?.pdf", "/a/x.pdf", true},
      {"/a/?.pdf", "/a/xy.pdf", false},
      {"/a/**/c", "/a/b/x/c", true},
      {"/a", "/ab", false},
      // "?" is one character of a name, never the slash between two
      {"/a?b", "/a/b", false},
      {"/a/?/c", "/a/b/c", true},
      {"/a/b?c", "/a/b/c", false},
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

// A NUL inside a path would end it early for the system ("inside.txt\0.pdf"
// opens "inside.txt"): every command that takes a path refuses it and touches
// nothing.
TEST(FsPlugin, APathWithANulIsRefusedByEveryCommand) {
  TempDir home("vantir-fs-home");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home.path().c_str(), 1);
  const fs::path docs = home.path() / "Documents";
  write(docs / "inside.txt", "secret text");
  const std::string nul(1, '\0');
  const std::string cut = (docs / "inside.txt").string() + nul + ".pdf";
  TestApp t;
  const std::vector<std::pair<std::string, json>> calls = {
      {"read_file", {{"path", cut}}},
      {"read_text_file", {{"path", cut}}},
      {"read_text_file_lines", {{"path", cut}}},
      {"stat", {{"path", cut}}},
      {"lstat", {{"path", cut}}},
      {"exists", {{"path", cut}}},
      {"open", {{"path", cut}}},
      {"read_dir", {{"path", docs.string() + nul + "/x"}}},
      {"write_text_file", {{"path", cut}, {"data", "overwritten"}}},
      {"write_file", {{"path", cut}, {"data", json::array({1, 2})}}},
      {"truncate", {{"path", cut}}},
      {"create", {{"path", cut}}},
      {"mkdir", {{"path", (docs / "new").string() + nul + "x"}}},
      {"remove", {{"path", cut}}},
      {"copy_file", {{"fromPath", cut}, {"toPath", (docs / "copy.txt").string()}}},
      {"copy_file", {{"fromPath", (docs / "inside.txt").string()}, {"toPath", cut}}},
      {"rename", {{"oldPath", cut}, {"newPath", (docs / "moved.txt").string()}}},
      {"watch", {{"paths", json::array({cut})}}},
  };
  for (const auto& [command, args] : calls) {
    const auto r = t.invoke("plugin:fs|" + command, args);
    EXPECT_FALSE(r.ok) << command << " " << args.dump();
    EXPECT_EQ(r.error, "Path contains a NUL character") << command << " " << args.dump();
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"inside.txt"});
  std::ifstream kept(docs / "inside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "secret text");
}

// The page reads whole files through the bulk route: the bytes come as they
// are (not as a JSON array of numbers), inside the same scope, and a file over
// the start-up file's limit is refused on every route before it is read.
TEST(FsPlugin, WholeFileReadsTakeTheBulkRouteAndTheSizeLimit) {
  TempDir home("vantir-fs-home");
  TempDir elsewhere("vantir-fs-out");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home.path().c_str(), 1);
  const fs::path docs = home.path() / "Documents";
  write(docs / "report.pdf", std::string("%PDF\x00\xff", 6));
  write(elsewhere.path() / "other.pdf", "%PDF");
  {
    std::ofstream big(docs / "big.pdf", std::ios::binary);
    big << "%PDF";
  }
  fs::resize_file(docs / "big.pdf", commands::kMaxReadSize + 1);
  TestApp t;
  auto bulk = [&](const fs::path& path) {
    shell::SchemeRequest request;
    request.method = "POST";
    request.path = "/ipc/plugin:fs|read_file";
    request.headers.emplace_back("x-vantir-args", json{{"path", path.string()}}.dump());
    return commands::handle_bulk_request(request, t.handle);
  };
  const auto read = bulk(docs / "report.pdf");
  EXPECT_EQ(read.mime_type, "application/octet-stream");
  EXPECT_EQ(read.body, std::string("%PDF\x00\xff", 6));

  const std::string too_large = "File too large: " + std::to_string(commands::kMaxReadSize + 1) +
                                " bytes (max: " + std::to_string(commands::kMaxReadSize) +
                                " bytes)";
  const auto refused = bulk(docs / "big.pdf");
  EXPECT_EQ(json::parse(refused.body), json({{"ok", false}, {"error", too_large}}));
  EXPECT_EQ(json::parse(bulk(elsewhere.path() / "other.pdf").body)["error"],
            "Path is outside the allowed scope: " + (elsewhere.path() / "other.pdf").string());
  for (const char* command : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
    const auto r = t.invoke(command, {{"path", (docs / "big.pdf").string()}});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.error, too_large) << command;
  }
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file-system command the capability grants is answered, as one table:
// each that names a path works on a path inside the granted folders and is
// refused, touching nothing, for a path outside them or behind a link leading
// out. The commands that work on an opened resource follow in the next test.
TEST(FsPlugin, EveryGrantedCommandWorksInsideTheScopeAndIsRefusedOutside) {
  TempDir home_dir("vantir-fs-home");
  TempDir elsewhere_dir("vantir-fs-out");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home_dir.path().c_str(), 1);
  const fs::path docs = home_dir.path() / "Documents";
  const fs::path out = elsewhere_dir.path();
  write(docs / "report.pdf", "%PDF-report");
  write(docs / "notes.txt", "one\ntwo\n");
  write(docs / "gone.txt", "x");
  write(docs / "move-me.txt", "m");
  write(docs / "long.txt", "0123456789");
  write(out / "other.pdf", "%PDF-other");
  fs::create_directories(out / "folder");
  fs::create_symlink(out / "other.pdf", docs / "alias.pdf");
  const std::string d = docs.string(), o = out.string();

  struct Case {
    std::string command;
    json inside;
    json outside;
    std::string refused;                                  // the path named in the refusal
    std::function<void(const std::string& reply)> check;  // of the admitted call
  };
  const std::vector<Case> table = {
      {"read_file",
       {{"path", d + "/report.pdf"}},
       {{"path", o + "/other.pdf"}},
       o + "/other.pdf",
       [](const std::string& r) { EXPECT_EQ(json::parse(r).size(), 11u); }},
      {"read_text_file",
       {{"path", d + "/notes.txt"}},
       {{"path", d + "/alias.pdf"}},
       d + "/alias.pdf",
       [](const std::string& r) { EXPECT_EQ(json::parse(r), "one\ntwo\n"); }},
      {"read_dir",
       {{"path", d}},
       {{"path", o}},
       o,
       [](const std::string& r) {
         bool saw = false;
         for (const auto& e : json::parse(r)) saw = saw || e["name"] == "report.pdf";
         EXPECT_TRUE(saw) << r;
       }},
      {"stat",
       {{"path", d + "/report.pdf"}},
       {{"path", o + "/other.pdf"}},
       o + "/other.pdf",
       [](const std::string& r) { EXPECT_EQ(json::parse(r)["size"], 11); }},
      {"lstat",
       {{"path", d + "/report.pdf"}},
       {{"path", d + "/alias.pdf"}},
       d + "/alias.pdf",
       [](const std::string& r) { EXPECT_EQ(json::parse(r)["isFile"], true); }},
      {"exists",
       {{"path", d + "/nothing.pdf"}},
       {{"path", o + "/other.pdf"}},
       o + "/other.pdf",
       [](const std::string& r) { EXPECT_EQ(r, "false"); }},
      {"open",
       {{"path", d + "/report.pdf"}},
       {{"path", o + "/other.pdf"}},
       o + "/other.pdf",
       [](const std::string& r) { EXPECT_TRUE(json::parse(r).is_number_integer()) << r; }},
      {"create",
       {{"path", d + "/made.bin"}},
       {{"path", o + "/made.bin"}},
       o + "/made.bin",
       [&](const std::string& r) {
         EXPECT_TRUE(json::parse(r).is_number_integer()) << r;
         EXPECT_TRUE(fs::exists(docs / "made.bin"));
       }},
      {"read_text_file_lines",
       {{"path", d + "/notes.txt"}},
       {{"path", o + "/other.pdf"}},
       o + "/other.pdf",
       [](const std::string& r) { EXPECT_TRUE(json::parse(r).is_number_integer()) << r; }},
      {"watch",
       {{"paths", {d}}, {"options", {{"recursive", true}}}},
       {{"paths", {d, o}}},
       o,
       [](const std::string& r) { EXPECT_TRUE(json::parse(r).is_number_integer()) << r; }},
      {"write_file",
       {{"path", d + "/w.bin"}, {"data", {1, 2, 255}}},
       {{"path", o + "/w.bin"}, {"data", {1}}},
       o + "/w.bin",
       [&](const std::string&) { EXPECT_EQ(slurp(docs / "w.bin"), "\x01\x02\xff"); }},
      {"write_text_file",
       {{"path", d + "/w.txt"}, {"data", "hi"}},
       {{"path", d + "/alias.pdf"}, {"data", "x"}},
       d + "/alias.pdf",
       [&](const std::string&) { EXPECT_EQ(slurp(docs / "w.txt"), "hi"); }},
      {"mkdir",
       {{"path", d + "/sub/deeper"}, {"options", {{"recursive", true}}}},
       {{"path", o + "/sub"}},
       o + "/sub",
       [&](const std::string&) { EXPECT_TRUE(fs::is_directory(docs / "sub/deeper")); }},
      {"remove",
       {{"path", d + "/gone.txt"}},
       {{"path", o + "/other.pdf"}},
       o + "/other.pdf",
       [&](const std::string&) { EXPECT_FALSE(fs::exists(docs / "gone.txt")); }},
      {"truncate",
       {{"path", d + "/long.txt"}, {"len", 4}},
       {{"path", o + "/other.pdf"}},
       o + "/other.pdf",
       [&](const std::string&) { EXPECT_EQ(slurp(docs / "long.txt"), "0123"); }},
      {"copy_file",
       {{"fromPath", d + "/report.pdf"}, {"toPath", d + "/copy.pdf"}},
       {{"fromPath", d + "/report.pdf"}, {"toPath", o + "/copy.pdf"}},
       o + "/copy.pdf",
       [&](const std::string&) { EXPECT_EQ(slurp(docs / "copy.pdf"), "%PDF-report"); }},
      {"rename",
       {{"oldPath", d + "/move-me.txt"}, {"newPath", d + "/moved.txt"}},
       {{"oldPath", o + "/other.pdf"}, {"newPath", d + "/taken.pdf"}},
       o + "/other.pdf",
       [&](const std::string&) {
         EXPECT_FALSE(fs::exists(docs / "move-me.txt"));
         EXPECT_EQ(slurp(docs / "moved.txt"), "m");
       }},
  };

  TestApp t;
  std::set<std::string> covered;
  for (const auto& c : table) {
    const std::string key = "plugin:fs|" + c.command;
    covered.insert(key);
    auto r = t.invoke(key, c.inside);
    ASSERT_TRUE(r.ok) << key << ": " << r.error;
    c.check(r.value_json);
    r = t.invoke(key, c.outside);
    EXPECT_FALSE(r.ok) << key;
    EXPECT_EQ(r.error, "Path is outside the allowed scope: " + c.refused) << key;
  }
  // Nothing was made, changed or moved outside.
  EXPECT_EQ(slurp(out / "other.pdf"), "%PDF-other");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"folder", "other.pdf"}));
  EXPECT_FALSE(fs::exists(docs / "taken.pdf"));

  // The rest of the granted commands work on resources (next test); together
  // they are every file-system command the capability admits.
  for (const char* command :
       {"read", "write", "seek", "fstat", "ftruncate", "read_text_file_lines_next", "unwatch"}) {
    covered.insert(std::string("plugin:fs|") + command);
  }
  std::set<std::string> granted;
  for (const auto& [key, grants] : t.handle.context().authority.allowed) {
    if (key.starts_with("plugin:fs|")) granted.insert(key);
  }
  EXPECT_EQ(covered, granted);
}

// Resources: a file opened or created inside the scope is read, written,
// sought, measured and cut through its id until it is closed; a line reader
// hands out lines until the end; a watch reports changes over its channel
// until it is removed. An id that was closed, or is of another kind, is refused.
TEST(FsPlugin, OpenedResourcesAreWorkedThroughTheirIdsUntilClosed) {
  TempDir home_dir("vantir-fs-home");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home_dir.path().c_str(), 1);
  const fs::path docs = home_dir.path() / "Documents";
  write(docs / "lines.txt", "first\r\nsecond\n\nlast");
  TestApp t;
  auto ok = [&](const std::string& command, const json& args) {
    auto r = t.invoke(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << r.error;
    return r.ok ? json::parse(r.value_json) : json();
  };

  const json file = ok("plugin:fs|create", {{"path", (docs / "data.bin").string()}});
  EXPECT_EQ(ok("plugin:fs|write", {{"rid", file}, {"data", {1, 2, 3, 4, 5}}}), 5);
  EXPECT_EQ(ok("plugin:fs|seek", {{"rid", file}, {"offset", -2}, {"whence", 2}}), 3);
  EXPECT_EQ(ok("plugin:fs|read", {{"rid", file}, {"len", 10}}), json({4, 5}));
  EXPECT_EQ(ok("plugin:fs|read", {{"rid", file}, {"len", 10}}), json::array());
  EXPECT_EQ(ok("plugin:fs|seek", {{"rid", file}, {"offset", 1}, {"whence", 0}}), 1);
  EXPECT_EQ(ok("plugin:fs|read", {{"rid", file}, {"len", 2}}), json({2, 3}));
  EXPECT_EQ(ok("plugin:fs|fstat", {{"rid", file}})["size"], 5);
  ok("plugin:fs|ftruncate", {{"rid", file}, {"len", 2}});
  EXPECT_EQ(slurp(docs / "data.bin"), "\x01\x02");
  ok("plugin:resources|close", {{"rid", file}});
  const std::string gone = "Unknown resource id " + file.dump();
  EXPECT_EQ(t.invoke("plugin:fs|read", {{"rid", file}, {"len", 1}}).error, gone);
  EXPECT_EQ(t.invoke("plugin:resources|close", {{"rid", file}}).error, gone);

  // open for reading only cannot write; a resource of another kind is refused.
  const json reading = ok("plugin:fs|open", {{"path", (docs / "lines.txt").string()}});
  EXPECT_FALSE(t.invoke("plugin:fs|write", {{"rid", reading}, {"data", {1}}}).ok);
  EXPECT_EQ(t.invoke("plugin:fs|read_text_file_lines_next", {{"rid", reading}}).error,
            "Unknown resource id " + reading.dump());
  EXPECT_EQ(slurp(docs / "lines.txt"), "first\r\nsecond\n\nlast");

  const json lines =
      ok("plugin:fs|read_text_file_lines", {{"path", (docs / "lines.txt").string()}});
  std::vector<json> got;
  for (int i = 0; i < 6; ++i) {
    auto r = t.invoke("plugin:fs|read_text_file_lines_next", {{"rid", lines}});
    if (!r.ok) break;
    got.push_back(json::parse(r.value_json));
    if (got.back().is_null()) break;
  }
  EXPECT_EQ(got, (std::vector<json>{"first", "second", "", "last", nullptr}));
  EXPECT_FALSE(t.invoke("plugin:fs|read_text_file_lines_next", {{"rid", lines}}).ok);

  // A watch with channel 41: a file made in a folder below reaches the page.
  fs::create_directories(docs / "inbox");
  const json watch =
      ok("plugin:fs|watch",
         {{"paths", {docs.string()}}, {"options", {{"recursive", true}}}, {"onEvent", 41}});
  write(docs / "inbox/new.pdf", "%PDF");
  const std::string wanted = (docs / "inbox/new.pdf").string();
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    t.platform->drain();
    for (const auto& script : t.platform->scripts()) {
      seen = seen || (script.find("41") != std::string::npos &&
                      script.find(json(wanted).dump()) != std::string::npos &&
                      script.find("\"create\"") != std::string::npos);
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen) << "no create event for " << wanted;
  ok("plugin:fs|unwatch", {{"rid", watch}});
  t.platform->drain();
  bool ended = false;
  for (const auto& script : t.platform->scripts()) {
    ended = ended || (script.find("41") != std::string::npos &&
                      script.find("\"end\":true") != std::string::npos);
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(t.invoke("plugin:fs|unwatch", {{"rid", watch}}).ok);
}

// A line reader hands out lines of up to the program's read limit and refuses
// a longer one at once, instead of reading the rest of the file into one
// answer; `read` never answers more than the limit, on either route, however
// much is asked for, and a file is read through piece by piece.
TEST(FsPlugin, LinesAndReadsStayWithinTheReadLimit) {
  TempDir home_dir("vantir-fs-home");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home_dir.path().c_str(), 1);
  const fs::path docs = home_dir.path() / "Documents";
  constexpr std::size_t kLimit = commands::kMaxReadSize;
  write(docs / "longest.txt", std::string(kLimit, 'a') + "\r\nend");
  // Three times the limit without a line break (the rest of it reads as zeros).
  write(docs / "flat.bin", "first\n");
  constexpr std::uintmax_t kFlatSize = 3 * kLimit + 12345;
  fs::resize_file(docs / "flat.bin", kFlatSize);
  TestApp t;
  auto ok = [&](const std::string& command, const json& args) {
    auto r = t.invoke(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << r.error;
    return r.ok ? json::parse(r.value_json) : json();
  };

  const json longest = ok("plugin:fs|read_text_file_lines", {{"path", (docs / "longest.txt")}});
  const json line = ok("plugin:fs|read_text_file_lines_next", {{"rid", longest}});
  EXPECT_TRUE(line.is_string() && line.get_ref<const std::string&>() == std::string(kLimit, 'a'));
  EXPECT_EQ(ok("plugin:fs|read_text_file_lines_next", {{"rid", longest}}), "end");
  EXPECT_EQ(ok("plugin:fs|read_text_file_lines_next", {{"rid", longest}}), nullptr);

  const json flat = ok("plugin:fs|read_text_file_lines", {{"path", (docs / "flat.bin")}});
  EXPECT_EQ(ok("plugin:fs|read_text_file_lines_next", {{"rid", flat}}), "first");
  const auto started = std::chrono::steady_clock::now();
  auto r = t.invoke("plugin:fs|read_text_file_lines_next", {{"rid", flat}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Line too long in " + (docs / "flat.bin").string() + ": more than " +
                         std::to_string(kLimit) +
                         " bytes without a line break (max: " + std::to_string(kLimit) + " bytes)");
  // The reader is closed with its refusal.
  EXPECT_EQ(t.invoke("plugin:fs|read_text_file_lines_next", {{"rid", flat}}).error,
            "Unknown resource id " + flat.dump());

  // 64 MiB asked for at a time: each answer holds at most the limit, and the
  // pieces add up to the file. The message route's answer is a JSON array
  // ("[0,0,...]" for the zeros), the bulk route's the bytes themselves.
  const json file = ok("plugin:fs|open", {{"path", (docs / "flat.bin")}});
  const json bulk_file = ok("plugin:fs|open", {{"path", (docs / "flat.bin")}});
  std::uintmax_t total = 0, bulk_total = 0;
  for (int call = 0; call < 10; ++call) {
    r = t.invoke("plugin:fs|read", {{"rid", file}, {"len", 64 << 20}});
    ASSERT_TRUE(r.ok) << r.error;
    const std::size_t n =
        r.value_json == "[]" ? 0 : std::count(r.value_json.begin(), r.value_json.end(), ',') + 1;
    EXPECT_LE(n, kLimit);
    total += n;

    shell::SchemeRequest request;
    request.method = "POST";
    request.path = "/ipc/plugin:fs|read";
    request.headers.emplace_back("x-vantir-args",
                                 json{{"rid", bulk_file}, {"len", 64 << 20}}.dump());
    const auto piece = commands::handle_bulk_request(request, t.handle);
    ASSERT_EQ(piece.mime_type, "application/octet-stream") << piece.body.substr(0, 200);
    EXPECT_LE(piece.body.size(), kLimit);
    bulk_total += piece.body.size();
    if (n == 0 && piece.body.empty()) break;
  }
  EXPECT_EQ(total, kFlatSize);
  EXPECT_EQ(bulk_total, kFlatSize);
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A reload or navigation takes the page's open files and watches with it: the
// descriptors are closed, the old ids are unknown, and a change in a folder
// that was watched reaches the new page neither as a message nor as the end
// of the old channel, not even one queued just before the load.
TEST(FsPlugin, APagesResourcesCloseWhenTheNextPageLoads) {
  TempDir home_dir("vantir-fs-home");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home_dir.path().c_str(), 1);
  const fs::path docs = home_dir.path() / "Documents";
  write(docs / "a.pdf", "%PDF-1.4");
  TestApp t;
  const std::size_t before = open_descriptors();
  auto rid = [&](const std::string& command, const json& args) {
    auto r = t.invoke(command, args);
    EXPECT_TRUE(r.ok) << command << ": " << r.error;
    return r.ok ? json::parse(r.value_json) : json();
  };
  const json file = rid("plugin:fs|open", {{"path", (docs / "a.pdf").string()}});
  const json lines = rid("plugin:fs|read_text_file_lines", {{"path", (docs / "a.pdf").string()}});
  // The channel as the page's Channel object writes itself.
  const json watch =
      rid("plugin:fs|watch", {{"paths", {docs.string()}}, {"onEvent", "__CHANNEL__:77"}});
  EXPECT_GE(open_descriptors(), before + 3);

  // A change seen by the watch while the old page is still there, queued
  // but not yet run on the main loop when the next page commits.
  write(docs / "early.pdf", "%PDF");
  bool queued = false;
  for (int i = 0; i < 100 && !queued; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queued = t.platform->pending() > 0;
  }
  ASSERT_TRUE(queued) << "the watch reported nothing for early.pdf";

  t.app->handle_page_load();
  EXPECT_EQ(open_descriptors(), before);
  for (const json& id : {file, lines, watch}) {
    EXPECT_EQ(t.invoke("plugin:resources|close", {{"rid", id}}).error,
              "Unknown resource id " + id.dump());
  }
  write(docs / "late.pdf", "%PDF");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.platform->drain();
  for (const auto& script : t.platform->scripts()) {
    EXPECT_EQ(script.find("77"), std::string::npos) << script;
  }
}

// Runs `call` in a child process and gives its reply, or nothing when the
// child has not answered within `limit` (it is then killed): a call that
// blocks for good ends the case instead of the test program.
std::optional<shell::IpcReply> reply_within(const std::function<shell::IpcReply()>& call,
                                            std::chrono::seconds limit) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const shell::IpcReply reply = call();
    const std::string text = json{{"ok", reply.ok}, {"error", reply.error}}.dump();
    const ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) ended = true;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!ended) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!ended || text.empty()) return std::nullopt;
  const json parsed = json::parse(text);
  shell::IpcReply reply;
  reply.ok = parsed["ok"];
  reply.error = parsed["error"];
  return reply;
}

// The page reaches the program's folder through the capability's scopes
// (the program's own folder, HOME): it can neither put a file there, nor
// move the program away or a file in its place, nor move or remove a folder
// that holds it.
TEST(FsPlugin, TheProgramsFoldersCannotBeWrittenMovedOrRemoved) {
  TempDir home("vantir-fs-home");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home.path().c_str(), 1);
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path probe = self.parent_path() / ("vantir-scope-probe-" + std::to_string(::getpid()));
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{probe};
  const fs::path bin = home.path() / ".local/bin";
  write(bin / "vantirpdf", "ELF-installed");
  write(home.path() / "Documents/evil", "#!/bin/sh\n");
  const std::string h = home.path().string();
  const std::string installed = (bin / "vantirpdf").string();

  struct Case {
    std::string command;
    json args;
    std::string refused;  // the path named in the refusal
  };
  const std::vector<Case> table = {
      {"write_text_file", {{"path", probe.string()}, {"data", "#!/bin/sh\n"}}, probe.string()},
      {"write_file", {{"path", probe.string()}, {"data", {1, 2}}}, probe.string()},
      {"create", {{"path", probe.string()}}, probe.string()},
      {"copy_file",
       {{"fromPath", h + "/Documents/evil"}, {"toPath", probe.string()}},
       probe.string()},
      {"rename", {{"oldPath", h + "/Documents/evil"}, {"newPath", probe.string()}}, probe.string()},
      {"rename", {{"oldPath", h + "/Documents/evil"}, {"newPath", installed}}, installed},
      {"write_text_file", {{"path", installed}, {"data", "x"}}, installed},
      {"truncate", {{"path", installed}}, installed},
      {"remove", {{"path", installed}}, installed},
      {"rename", {{"oldPath", installed}, {"newPath", h + "/Documents/kept"}}, installed},
      {"rename", {{"oldPath", h + "/.local"}, {"newPath", h + "/local-moved"}}, h + "/.local"},
      {"remove", {{"path", h + "/.local"}, {"options", {{"recursive", true}}}}, h + "/.local"},
      {"mkdir", {{"path", (bin / "sub").string()}}, (bin / "sub").string()},
  };
  TestApp t;
  for (const auto& c : table) {
    const auto r = t.invoke("plugin:fs|" + c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error, "Path is outside the allowed scope: " + c.refused)
        << c.command << " " << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_EQ(slurp(bin / "vantirpdf"), "ELF-installed");
  EXPECT_EQ(slurp(home.path() / "Documents/evil"), "#!/bin/sh\n");
  // The rest of the home folder is the page's as before.
  const auto r = t.invoke("plugin:fs|rename", {{"oldPath", h + "/Documents/evil"},
                                               {"newPath", h + "/Documents/renamed"}});
  EXPECT_TRUE(r.ok) << r.error;
}

// A named pipe nobody reads: a write that opened it the ordinary way would
// wait for a reader for good, holding a worker thread (three of them and no
// plugin command answers) or, for the export, the window. Each write refuses
// it at once and leaves it as it was.
TEST(FsPlugin, WritesRefuseANamedPipeWithoutWaiting) {
  TempDir home("vantir-fs-home");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"});
  env.unset_all();
  ::setenv("HOME", home.path().c_str(), 1);
  const fs::path docs = home.path() / "Documents";
  write(docs / "report.pdf", "%PDF-report");
  const fs::path pipe = docs / "pipe.pdf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  const std::string p = pipe.string(), d = docs.string();
  const std::string fs_refusal = "Not a regular file: " + p;

  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> table = {
      {"plugin:fs|write_text_file", {{"path", p}, {"data", "text"}}, fs_refusal},
      {"plugin:fs|write_text_file",
       {{"path", p}, {"data", "text"}, {"options", {{"append", true}}}},
       fs_refusal},
      {"plugin:fs|write_file", {{"path", p}, {"data", {1, 2, 3}}}, fs_refusal},
      {"plugin:fs|truncate", {{"path", p}, {"len", 0}}, fs_refusal},
      {"plugin:fs|copy_file", {{"fromPath", d + "/report.pdf"}, {"toPath", p}}, fs_refusal},
      {"plugin:fs|open", {{"path", p}, {"options", {{"write", true}}}}, fs_refusal},
      {"plugin:fs|open",
       {{"path", p}, {"options", {{"write", true}, {"truncate", true}}}},
       fs_refusal},
      {"plugin:fs|create", {{"path", p}}, fs_refusal},
      // The export's save dialog answers with the pipe.
      {"export_file",
       {{"content", {37, 80, 68, 70}},
        {"defaultFilename", "pipe.pdf"},
        {"filterName", "PDF Documents"},
        {"extension", "pdf"}},
       "Path does not point to a regular file"},
  };
  for (const auto& c : table) {
    const auto reply = reply_within(
        [&] {
          TestApp t;
          t.platform->services_.save_answer = p;
          return t.invoke(c.command, c.args);
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(reply.has_value()) << c.command << " " << c.args.dump() << " did not answer";
    EXPECT_FALSE(reply->ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply->error, c.error) << c.command << " " << c.args.dump();
    struct stat info {};
    ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.command << " replaced the pipe";
  }
}

}  // namespace
}  // namespace vantir::testing
