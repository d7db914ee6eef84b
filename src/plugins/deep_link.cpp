// Deep links: the program's URL scheme. On this platform a link reaches the
// program only as a command-line argument (see the start-up hand-off); the
// plugin keeps its settings and offers none of its commands to the page.
#include "plugins/plugins.h"
#include "plugins/settings_plugin.h"

namespace vantir::plugins {

using nlohmann::json;

DeepLinkSettings parse_deep_link_settings(const json& config) {
  DeepLinkSettings settings;
  if (config.is_null()) return settings;
  const json desktop = config.is_object() ? config.value("desktop", json()) : json();
  const json schemes = desktop.is_object() ? desktop.value("schemes", json()) : json();
  if (!schemes.is_array()) throw std::runtime_error("desktop.schemes must be an array");
  for (const auto& s : schemes) {
    if (!s.is_string() || s.get<std::string>().empty()) {
      throw std::runtime_error("a desktop scheme must be a non-empty string");
    }
    settings.schemes.push_back(s.get<std::string>());
  }
  return settings;
}

std::unique_ptr<shell::Plugin> make_deep_link_plugin() {
  return std::make_unique<SettingsPlugin<DeepLinkSettings, parse_deep_link_settings>>("deep-link");
}

}  // namespace vantir::plugins
