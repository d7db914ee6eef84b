// Deep links: the program's URL scheme. On this platform a link reaches the
// program only as a command-line argument (see the start-up hand-off); the
// plugin keeps its settings and offers none of its commands to the page.
#include "plugins/plugins.h"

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

namespace {

class DeepLinkPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  void initialize(shell::AppHandle&, const json& config) override {
    settings_ = parse_deep_link_settings(config);
  }
  std::optional<shell::IpcReply> handle(const shell::PluginCall&) override { return std::nullopt; }

 private:
  DeepLinkSettings settings_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_deep_link_plugin() {
  return std::make_unique<DeepLinkPlugin>();
}

}  // namespace vantir::plugins
