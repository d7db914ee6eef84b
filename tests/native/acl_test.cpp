/*
 * Pins down what the compiled-in permission data resolves to, and how the resolver and the label
 * matcher behave on small hand-made input. The fixture builds one application context for its
 * suite, and its tests only read the permission catalogue and the resolved authority from it. The
 * remaining tests need no fixture: one feeds the resolver its own manifest and capabilities, the
 * other calls the matcher directly. The exact counts act as a tripwire, so a deliberate change to
 * the manifests or the capability has to be matched here.
 */
#include <gtest/gtest.h>

#include "shell/app_context.h"

namespace vantir::shell {
namespace {

using nlohmann::json;

// googletest runs SetUpTestSuite once before the suite's first test, so the accessors may
// dereference context_ in a test body but not earlier, such as in a static initialiser.
class Capability : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { context_ = new AppContext(build_app_context()); }
  static const RuntimeAuthority& authority() { return context_->authority; }
  static const PermissionCatalogue& catalogue() { return context_->catalogue; }
  static AppContext* context_;
};
AppContext* Capability::context_ = nullptr;

TEST_F(Capability, CatalogueHasEveryManifestPermissionAndSet) {
  std::size_t permissions = 0, sets = 0;
  for (const auto& [name, m] : catalogue()) {
    permissions += m.permissions.size();
    sets += m.sets.size();
  }
  EXPECT_EQ(catalogue().size(), 16u);
  EXPECT_EQ(permissions, 492u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(catalogue().at("fs").permissions.size(), 136u);
  EXPECT_EQ(catalogue().at("core:window").permissions.size(), 152u);
  const auto& recursive = catalogue().at("fs").permissions.at("scope-home-recursive");
  EXPECT_EQ(recursive.scope_allow,
            (std::vector<json>{{{"path", "$HOME"}}, {{"path", "$HOME/**"}}}));
  // This permission carries only paths: it widens a scope but admits no command by itself.
  EXPECT_TRUE(recursive.commands_allow.empty());
}

TEST_F(Capability, ResolvesTo119CommandKeys) {
  EXPECT_EQ(authority().allowed.size(), 119u);
  EXPECT_TRUE(authority().denied.empty());
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : authority().allowed) {
    // Keys read "plugin:<name>|<command>", and 7 is the length of "plugin:". In "plugin:fs|open"
    // the bar is at 9, so two characters are taken: "fs".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  EXPECT_EQ(per_plugin["fs"], 24);
  EXPECT_EQ(per_plugin["updater"], 4);
  EXPECT_EQ(per_plugin["dialog"], 2);
  EXPECT_EQ(per_plugin["shell"], 1);
  EXPECT_EQ(per_plugin["event"], 4);
  // count() is used here because operator[] would insert an entry for the missing name.
  EXPECT_EQ(per_plugin.count("deep-link"), 0u);
  EXPECT_EQ(per_plugin.count("log"), 0u);
  int core = 0;
  for (const auto& [plugin, n] : per_plugin) {
    // Whatever is not one of the four named plugins counts as core, event included: 119 - (24 + 4
    // + 2 + 1) = 88.
    if (plugin != "fs" && plugin != "updater" && plugin != "dialog" && plugin != "shell") core += n;
  }
  EXPECT_EQ(core, 88);
}

TEST_F(Capability, FileSystemGrantsAndScopes) {
  auto scopes_of = [&](const std::string& key) {
    std::vector<std::optional<int>> out;
    for (const auto& g : authority().allowed.at(key)) out.push_back(g.command_scope);
    return out;
  };
  // Each command compared below has six grants without a scope; read_file, open and the two write
  // commands hold a seventh that names a scope by number. The comparison is ordered, so the scoped
  // grant must come last.
  const std::vector<std::optional<int>> six(6, std::nullopt);
  auto with = [&](int scope) {
    auto v = six;
    v.push_back(scope);
    return v;
  };
  EXPECT_EQ(scopes_of("plugin:fs|read_file"), with(1));
  EXPECT_EQ(scopes_of("plugin:fs|open"), with(2));
  EXPECT_EQ(scopes_of("plugin:fs|write_file"), with(2));
  EXPECT_EQ(scopes_of("plugin:fs|write"), with(2));
  EXPECT_EQ(scopes_of("plugin:fs|stat"), six);
  EXPECT_EQ(scopes_of("plugin:fs|mkdir"), six);
  // A command that nothing grants has no key at all, rather than an empty list of grants.
  EXPECT_EQ(authority().allowed.count("plugin:fs|size"), 0u);

  const Scope& global = authority().global_scopes.at("fs");
  // Stops the test on a wrong size, because the indexes below reach 12.
  ASSERT_EQ(global.allow.size(), 24u);
  EXPECT_EQ(global.allow[0], (json{{"path", "$LOCALDATA"}}));
  EXPECT_EQ(global.allow[3], (json{{"path", "$HOME/**"}}));
  EXPECT_EQ(global.allow[11], (json{{"path", "$DOWNLOAD/**"}}));
  EXPECT_EQ(global.allow[12], global.allow[0]);  // the write sets repeat the twelve

  // read_file works within the global scope and its own read-file scope.
  const ResolvedScope read = authority().scope_for("plugin:fs|read_file", "main");
  EXPECT_EQ(read.global.allow.size(), 24u);
  ASSERT_EQ(read.command.size(), 1u);
  ASSERT_EQ(read.command[0].allow.size(), 5u);
  EXPECT_EQ(read.command[0].allow[4], (json{{"path", "C:\\**"}, {"platform", "windows"}}));
  // stat has no command scope of its own and still gets the global one.
  const ResolvedScope stat = authority().scope_for("plugin:fs|stat", "main");
  EXPECT_EQ(stat.global.allow.size(), 24u);
  EXPECT_TRUE(stat.command.empty());
}

TEST_F(Capability, AdmitsOnlyGrantedCommandsFromTheMainWindowsLocalPages) {
  struct Case {
    std::string key;
    std::string window;
    bool local;
    bool allowed;
  };
  // Granted commands come first, then commands without a grant, and last granted commands asked
  // for from the wrong place. "main2" shows that a window label must match as a whole and not by
  // its beginning.
  const std::vector<Case> cases = {
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:dialog|confirm", "main", true, true},
      {"plugin:dialog|save", "main", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:updater|check", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:fs|read_file", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:dialog|message", "main", true, false},
      {"plugin:dialog|ask", "main", true, false},
      {"plugin:dialog|open", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:process|restart", "main", true, false},
      {"plugin:deep-link|get_current", "main", true, false},
      {"plugin:log|log", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:fs|read_file", "other", true, false},
      {"plugin:fs|read_file", "main2", true, false},
      {"plugin:fs|read_file", "main", false, false},
      {"plugin:event|listen", "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority().is_allowed(c.key, c.window, c.local), c.allowed)
        << c.key << " from " << c.window << (c.local ? " (local)" : " (remote)");
  }
}

TEST(CapabilityResolution, UnknownPermissionsAndDenialsAreHandled) {
  const json manifests = {{"dialog", {{"commands", {"confirm", "message"}}}}};
  const auto catalogue = build_permission_catalogue(manifests);
  // An unknown permission of a known plugin and, below, an unknown plugin must both throw.
  // Skipping them would let a misspelt entry shrink a capability, or drop a denial, unnoticed.
  EXPECT_THROW(resolve_capabilities(catalogue, json{{"windows", {"main"}},
                                                    {"permissions", {"dialog:allow-nothing"}}}),
               AclError);
  EXPECT_THROW(resolve_capabilities(
                   catalogue, json{{"windows", {"main"}}, {"permissions", {"nope:allow-confirm"}}}),
               AclError);
  // confirm is both allowed and denied, message only allowed. The pattern "ma*" covers the windows
  // "main" and "max" but not "other".
  const auto authority = resolve_capabilities(
      catalogue, json{{"windows", {"ma*"}},
                      {"permissions",
                       {"dialog:allow-confirm", "dialog:deny-confirm", "dialog:allow-message"}}});
  EXPECT_FALSE(authority.is_allowed("plugin:dialog|confirm", "main", true));  // a denial wins
  EXPECT_TRUE(authority.is_allowed("plugin:dialog|message", "main", true));
  EXPECT_TRUE(authority.is_allowed("plugin:dialog|message", "max", true));
  EXPECT_FALSE(authority.is_allowed("plugin:dialog|message", "other", true));
}

TEST(LabelMatches, Globs) {
  // The pattern comes first and must cover the whole label. In "a*c" the star takes the "bbb" of
  // "abbbc", while "abbbd" fails on its last letter.
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "mainx"));
  EXPECT_TRUE(label_matches("*", "anything"));
  EXPECT_TRUE(label_matches("a*c", "abbbc"));
  EXPECT_FALSE(label_matches("a*c", "abbbd"));
  EXPECT_TRUE(label_matches("m?in", "main"));
}

}  // namespace
}  // namespace vantir::shell
