/*
 * Turns a JSON description of manifests into named permissions and sets, resolves capabilities
 * against them, and answers which window may run which command and within what scope. The order is
 * fixed: build_permission_catalogue makes the catalogue, resolve_capabilities expands each listed
 * reference down to its leaf permissions and files them as grants, and the resulting
 * RuntimeAuthority is then only read by is_allowed and scope_for. Both sides meet on the text made
 * by command_key, so grants and queries must spell it alike. Input of the wrong shape and unknown
 * names raise an exception while building or resolving, not at query time.
 */
#include "shell/acl.h"

#include <algorithm>
#include <set>

namespace vantir::shell {

using nlohmann::json;

namespace {

// Only identifiers are hyphenated; the command itself keeps its underscores. "read_x" gives the
// permission "allow-read-x", which still allows "read_x".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Null counts as an empty list, so an absent field is no error. `what` only names the field in the
// error text.
std::vector<std::string> strings_of(const json& value, std::string_view what) {
  std::vector<std::string> out;
  if (value.is_null()) return out;
  if (!value.is_array()) throw AclError(std::string(what) + " must be an array");
  for (const auto& v : value) {
    if (!v.is_string()) throw AclError(std::string(what) + " must hold strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A bare string is shorthand: "/a" becomes {"path": "/a"}. Other values pass through unchanged,
// and null gives no entries.
std::vector<json> scope_entries(const json& value) {
  std::vector<json> out;
  if (value.is_null()) return out;
  if (!value.is_array()) throw AclError("scope entries must be an array");
  for (const auto& v : value) out.push_back(v.is_string() ? json{{"path", v}} : v);
  return out;
}

void add_permission(Manifest& m, Permission p) {
  // The name is copied first because `p` is moved away in the next call, while the key and the
  // error text still need it. Commands "a_b" and "a-b" in one manifest hyphenate to the same name,
  // so they end in this error.
  const std::string id = p.identifier;
  if (!m.permissions.emplace(id, std::move(p)).second) {
    throw AclError("permission defined twice: " + id);
  }
}

// The file-system folders: three scope permissions and six sets per folder.
void add_directory_rules(Manifest& m, const json& directories) {
  if (!directories.is_object()) throw AclError("directories must be an object");
  for (const auto& [dir, vars_json] : directories.items()) {
    const auto vars = strings_of(vars_json, "directory variables");
    Permission direct{"scope-" + dir, {}, {}, {}, {}};
    Permission index{"scope-" + dir + "-index", {}, {}, {}, {}};
    Permission recursive{"scope-" + dir + "-recursive", {}, {}, {}, {}};
    for (const auto& var : vars) {
      direct.scope_allow.push_back(json{{"path", var}});
      direct.scope_allow.push_back(json{{"path", var + "/*"}});
      index.scope_allow.push_back(json{{"path", var}});
      recursive.scope_allow.push_back(json{{"path", var}});
      recursive.scope_allow.push_back(json{{"path", var + "/**"}});
    }
    add_permission(m, std::move(direct));
    add_permission(m, std::move(index));
    add_permission(m, std::move(recursive));
    // Member names are not looked up here. A manifest without "read-all" still builds, and the
    // error comes from Resolver::expand once such a set is used.
    auto set = [&](std::string id, std::vector<std::string> members) {
      m.sets.emplace(id, PermissionSet{id, std::move(members)});
    };
    set("allow-" + dir + "-read", {"read-all", "scope-" + dir});
    set("allow-" + dir + "-read-recursive", {"read-all", "scope-" + dir + "-recursive"});
    set("allow-" + dir + "-write", {"write-all", "scope-" + dir});
    set("allow-" + dir + "-write-recursive", {"write-all", "scope-" + dir + "-recursive"});
    set("allow-" + dir + "-meta", {"read-meta", "scope-" + dir + "-index"});
    set("allow-" + dir + "-meta-recursive", {"read-meta", "scope-" + dir + "-recursive"});
  }
}

}  // namespace

// Manifest "core:window" with command "close" gives "plugin:window|close". scope_for cuts the
// plugin name back out of this form, so the two must change together.
std::string command_key(std::string_view manifest, std::string_view command) {
  std::string_view plugin = manifest;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  std::string key = "plugin:";
  key += plugin;
  key += '|';
  key += command;
  return key;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking on the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for nothing, and `mark` remembers where its text would begin in the
      // label.
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes right after it.
      // With "a*c" against "abcc", the star first takes "b", then "bc", and the final "c" matches.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Both texts must be used up: "main-x" against "main" stops at 4 of 6 pattern characters and
  // fails.
  return p == pattern.size();
}

// The order of the steps matters: rule-made permissions first, then explicit ones that may replace
// them, then directories, then explicit sets that may replace the directory sets.
PermissionCatalogue build_permission_catalogue(const json& descriptions) {
  if (!descriptions.is_object()) throw AclError("the permission catalogue must be an object");
  PermissionCatalogue catalogue;
  for (const auto& [name, d] : descriptions.items()) {
    if (!d.is_object()) throw AclError("manifest " + name + " must be an object");
    Manifest m;
    // Rule 1: an allow and a deny permission for every command.
    for (const auto& command : strings_of(d.value("commands", json::array()), "commands")) {
      add_permission(m, {"allow-" + hyphenated(command), {command}, {}, {}, {}});
      add_permission(m, {"deny-" + hyphenated(command), {}, {command}, {}, {}});
    }
    // Explicit permissions: override a rule-made one or add a new one.
    if (d.contains("permissions")) {
      for (const auto& [id, p] : d["permissions"].items()) {
        Permission perm{id, strings_of(p.value("allow", json::array()), "allow"),
                        strings_of(p.value("deny", json::array()), "deny"),
                        scope_entries(p.value("scopeAllow", json())),
                        scope_entries(p.value("scopeDeny", json()))};
        // The whole permission is replaced, not merged. An explicit "allow-x" that holds only
        // scopes no longer allows the command x.
        m.permissions[id] = std::move(perm);
      }
    }
    // This goes through add_permission, so an explicit permission already named like "scope-" plus
    // a folder makes it throw instead of being overwritten.
    if (d.contains("directories")) add_directory_rules(m, d["directories"]);
    if (d.contains("sets")) {
      for (const auto& [id, members] : d["sets"].items()) {
        m.sets[id] = PermissionSet{id, strings_of(members, "set members")};
      }
    }
    m.default_members = strings_of(d.value("default", json::array()), "default");
    catalogue.emplace(name, std::move(m));
  }
  return catalogue;
}

namespace {

// Holds a reference to the catalogue and hands out pointers into it, so the catalogue must outlive
// both the resolver and the leaves.
struct Resolver {
  const PermissionCatalogue& catalogue;

  // "<manifest>:<id>" split at the last ':'.
  static std::pair<std::string, std::string> split(std::string_view ref) {
    // Manifest names may hold a colon themselves: "core:window:allow-close" splits into
    // "core:window" and "allow-close".
    const std::size_t colon = ref.rfind(':');
    if (colon == std::string_view::npos)
      throw AclError("permission without manifest: " + std::string(ref));
    return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
  }

  // Leaf permissions of a reference, with the manifest they belong to, in order.
  void expand(const std::string& manifest_name, const std::string& id,
              std::vector<std::pair<std::string, const Permission*>>& out,
              std::set<std::string>& seen) const {
    const std::string full = manifest_name + ":" + id;
    // Marking the name before expanding it ends cycles, such as two sets that list each other, and
    // keeps a leaf reached by two paths from appearing twice.
    if (!seen.insert(full).second) return;
    auto mit = catalogue.find(manifest_name);
    if (mit == catalogue.end()) throw AclError("unknown permission " + full);
    const Manifest& m = mit->second;
    auto member = [&](const std::string& ref) {
      if (ref.find(':') != std::string::npos) {
        auto [mn, mid] = split(ref);
        expand(mn, mid, out, seen);
      } else {
        // A member without a colon belongs to the manifest of the set that lists it, not to the
        // one the capability first named.
        expand(manifest_name, ref, out, seen);
      }
    };
    if (id == "default") {
      for (const auto& ref : m.default_members) member(ref);
      return;
    }
    // Permissions are looked up before sets, so a permission hides a set of the same name.
    if (auto p = m.permissions.find(id); p != m.permissions.end()) {
      out.emplace_back(manifest_name, &p->second);
      return;
    }
    if (auto s = m.sets.find(id); s != m.sets.end()) {
      for (const auto& ref : s->second.members) member(ref);
      return;
    }
    throw AclError("unknown permission " + full);
  }
};

std::string plugin_of(const std::string& manifest) {
  return manifest.starts_with("core:") ? manifest.substr(5) : manifest;
}

}  // namespace

RuntimeAuthority resolve_capabilities(const PermissionCatalogue& catalogue,
                                      const json& capabilities) {
  RuntimeAuthority authority;
  Resolver resolver{catalogue};
  // A single capability object is treated as a list of one.
  const json list = capabilities.is_array() ? capabilities : json::array({capabilities});
  int next_scope = 1;
  for (const auto& cap : list) {
    if (!cap.is_object()) throw AclError("a capability must be an object");
    Grant base;
    base.windows = strings_of(cap.value("windows", json::array()), "windows");
    base.webviews = strings_of(cap.value("webviews", json::array()), "webviews");
    base.local = cap.value("local", true);
    for (const auto& entry : cap.value("permissions", json::array())) {
      std::string ref;
      std::vector<json> own_allow, own_deny;
      if (entry.is_string()) {
        ref = entry.get<std::string>();
      } else if (entry.is_object() && entry.contains("identifier") &&
                 entry["identifier"].is_string()) {
        ref = entry["identifier"].get<std::string>();
        own_allow = scope_entries(entry.value("allow", json()));
        own_deny = scope_entries(entry.value("deny", json()));
      } else {
        throw AclError("a capability permission must be a name or {identifier, allow, deny}");
      }
      auto [manifest, id] = Resolver::split(ref);
      std::vector<std::pair<std::string, const Permission*>> leaves;
      // Fresh for each entry, so a permission listed by two entries yields a grant for each, with
      // that entry's own scope.
      std::set<std::string> seen;
      resolver.expand(manifest, id, leaves, seen);

      Grant grant = base;
      // All commands of one entry share one scope number. Entries without their own scope use up
      // no number and leave the grant's field unset.
      if (!own_allow.empty() || !own_deny.empty()) {
        grant.command_scope = next_scope;
        authority.command_scopes[next_scope] = Scope{own_allow, own_deny};
        ++next_scope;
      }
      // One grant per listed permission and command, however many of its
      // members allow that command.
      std::set<std::string> granted, refused;
      for (const auto& [leaf_manifest, perm] : leaves) {
        for (const auto& command : perm->commands_allow) {
          const std::string key = command_key(leaf_manifest, command);
          if (granted.insert(key).second) authority.allowed[key].push_back(grant);
        }
        for (const auto& command : perm->commands_deny) {
          const std::string key = command_key(leaf_manifest, command);
          if (refused.insert(key).second) authority.denied[key].push_back(grant);
        }
        // A leaf that names no command but has scopes widens or narrows the whole plugin. It is
        // filed without the capability's windows, so scope_for returns it for any window.
        if (perm->commands_allow.empty() && perm->commands_deny.empty() &&
            (!perm->scope_allow.empty() || !perm->scope_deny.empty())) {
          Scope& global = authority.global_scopes[plugin_of(leaf_manifest)];
          global.allow.insert(global.allow.end(), perm->scope_allow.begin(),
                              perm->scope_allow.end());
          global.deny.insert(global.deny.end(), perm->scope_deny.begin(), perm->scope_deny.end());
        }
      }
    }
  }
  return authority;
}

namespace {

// Locality must be equal, not merely permitted: a grant with local false does not match a local
// call. An empty window list matches nothing.
bool grant_matches(const Grant& g, std::string_view window, bool local) {
  if (local != g.local) return false;
  return std::any_of(g.windows.begin(), g.windows.end(),
                     [&](const std::string& p) { return label_matches(p, window); });
}

}  // namespace

bool RuntimeAuthority::is_allowed(std::string_view key, std::string_view window,
                                  bool local_origin) const {
  // Denials come first, so one matching denial outweighs any number of allowing grants. It binds
  // only the windows of its own capability: a denial for "main" leaves "other" untouched.
  if (auto d = denied.find(key); d != denied.end()) {
    for (const auto& g : d->second) {
      if (grant_matches(g, window, local_origin)) return false;
    }
  }
  auto a = allowed.find(key);
  // A command that no capability lists is refused.
  if (a == allowed.end()) return false;
  return std::any_of(a->second.begin(), a->second.end(),
                     [&](const Grant& g) { return grant_matches(g, window, local_origin); });
}

// Does not ask whether the command is allowed or denied; that is is_allowed's answer.
ResolvedScope RuntimeAuthority::scope_for(std::string_view key, std::string_view window) const {
  ResolvedScope out;
  std::string_view plugin = key;
  if (plugin.starts_with("plugin:")) plugin.remove_prefix(7);
  // "plugin:window|close" is cut to "window", the form plugin_of uses as the key. Without a bar
  // the rest is taken whole.
  plugin = plugin.substr(0, plugin.find('|'));
  if (auto g = global_scopes.find(plugin); g != global_scopes.end()) out.global = g->second;
  if (auto a = allowed.find(key); a != allowed.end()) {
    for (const auto& grant : a->second) {
      // Only grants with local set contribute, and each matching one adds its scope as a separate
      // entry, unmerged.
      if (!grant.command_scope || !grant_matches(grant, window, true)) continue;
      if (auto s = command_scopes.find(*grant.command_scope); s != command_scopes.end()) {
        out.command.push_back(s->second);
      }
    }
  }
  return out;
}

}  // namespace vantir::shell
