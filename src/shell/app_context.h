// The application context: the one record the shell is built with, created
// once by `build_app_context` from the data compiled in at build time
// (config/ and the web build).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/platform.h"

namespace vantir::shell {

// An invalid value in the configuration: context creation fails.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release, without the "-"
  std::string build;  // build metadata, without the "+"
  std::string text() const;
  // Precedence order of semantic versioning (build metadata ignored).
  friend int compare(const Version& a, const Version& b);
};

// Strict "MAJOR.MINOR.PATCH[-pre][+build]". Throws ConfigError.
Version parse_version(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  bool center = false;
  bool maximized = false;
  bool drag_drop_enabled = true;
  bool create = true;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::string pattern = "brownfield";  // pages call the shell directly
};

struct AppConfig {
  std::string product_name;
  Version version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = false;
  std::string dev_url;        // development server (development builds only)
  std::string frontend_dist;  // web build folder, relative to config/
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins = nlohmann::json::object();  // one entry per plugin
  // The plugin's own entry, or null.
  const nlohmann::json& plugin_config(std::string_view plugin) const;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::vector<std::string> authors;
  std::string description;
  std::string native_package_name;
};

struct Icon {
  const std::uint8_t* rgba = nullptr;  // in constant data, not copied
  int width = 0;
  int height = 0;
};

struct AppContext {
  AppConfig config;
  const AssetMap* assets = nullptr;
  Icon default_window_icon;
  PackageInfo package;
  PermissionCatalogue catalogue;
  RuntimeAuthority authority;
};

// Parses the configuration document. Throws ConfigError (unparsable version or
// development address, a window without label, ...).
AppConfig parse_app_config(const nlohmann::json& document);
PackageInfo parse_package_info(const nlohmann::json& document, const Version& fallback);

// Creates the context from the compiled-in data. Throws on invalid data.
AppContext build_app_context();

// The compiled-in data, generated at build time by vantir-gen-context.
namespace generated {
extern const std::string_view kConfigJson;
extern const std::string_view kCapabilitiesJson;
extern const std::string_view kPermissionsJson;
extern const std::uint8_t kWindowIcon[32 * 32 * 4];
}  // namespace generated

}  // namespace vantir::shell
