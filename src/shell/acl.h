// The permission catalogue and the capability check of plugin commands.
//
// The catalogue names every permission of the shell and its plugins; it is
// built from compact manifest descriptions (config/permissions/) by fixed
// rules. A capability (config/capabilities/) lists permissions for windows;
// resolving it gives, per command key "plugin:<plugin>|<command>", the grants
// that admit it, plus the file-system scopes those grants carry.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantir::shell {

class AclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::vector<nlohmann::json> scope_allow;  // entries such as {"path": "$HOME/**"}
  std::vector<nlohmann::json> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;  // same manifest, or "<manifest>:<id>"
};

struct Manifest {
  std::vector<std::string> default_members;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

// Manifest name ("core:window", "fs") -> manifest.
using PermissionCatalogue = std::map<std::string, Manifest>;

// Builds the catalogue from the manifest descriptions (an object keyed by
// manifest name). Throws AclError on a malformed description.
PermissionCatalogue build_permission_catalogue(const nlohmann::json& descriptions);

struct Grant {
  std::vector<std::string> windows;   // label patterns ("*" matches any run)
  std::vector<std::string> webviews;  // label patterns
  bool local = true;                  // pages of the shell's own origin
  std::optional<int> command_scope;   // number into `command_scopes`
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The scopes a file-system (or other scoped) command works within.
struct ResolvedScope {
  Scope global;
  std::vector<Scope> command;  // of the grants that admitted the call
};

class RuntimeAuthority {
 public:
  // True when a grant of `key` matches the window label and the page's origin
  // kind, and no denial does.
  bool is_allowed(std::string_view key, std::string_view window_label, bool local_origin) const;
  // The scopes for an admitted call.
  ResolvedScope scope_for(std::string_view key, std::string_view window_label) const;

  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // plugin name -> scope
};

// Resolves the capabilities (an array of capability objects, or one object)
// against the catalogue. Throws AclError for an unknown permission.
RuntimeAuthority resolve_capabilities(const PermissionCatalogue& catalogue,
                                      const nlohmann::json& capabilities);

// "plugin:<plugin>|<command>" for a manifest and command; core manifests
// ("core:event") go under the part after "core:".
std::string command_key(std::string_view manifest, std::string_view command);

// Glob match of a window label against a pattern ('*' any run, '?' one char).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace vantir::shell
