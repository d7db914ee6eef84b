// The self-updater: its settings (feed addresses, public key, install mode).
// The check, download and install commands come with the update flow; until
// then the page's calls are answered "not found" after the capability check.
#include <sodium.h>

#include "plugins/plugins.h"
#include "plugins/settings_plugin.h"

namespace vantir::plugins {

using nlohmann::json;

namespace {

std::optional<std::string> check_pubkey(const std::string& pubkey) {
  // The setting is the base64 text of a minisign public-key file: a comment
  // line and a line holding base64 of "Ed" + key id (8) + key (32).
  if (pubkey.empty()) return "the updater has no public key";
  if (sodium_init() < 0) return "the signature library failed to start";
  std::string file(pubkey.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                        pubkey.size(), "\n\r ", &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "the updater's public key is not base64 text";
  }
  file.resize(size);
  const std::size_t newline = file.find('\n');
  if (newline == std::string::npos) return "the updater's public key is not a minisign key file";
  std::string line = file.substr(newline + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  unsigned char key[64];
  std::size_t key_size = 0;
  if (sodium_base642bin(key, sizeof key, line.data(), line.size(), nullptr, &key_size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_size != 42 || key[0] != 'E' || key[1] != 'd') {
    return "the updater's public key is not a minisign Ed25519 key";
  }
  return std::nullopt;
}

}  // namespace

UpdaterSettings parse_updater_settings(const json& config) {
  UpdaterSettings settings;
  if (!config.is_object()) {
    settings.problem = "the updater is not configured";
    return settings;
  }
  if (config.contains("endpoints")) {
    if (!config["endpoints"].is_array()) throw std::runtime_error("endpoints must be an array");
    for (const auto& e : config["endpoints"]) {
      if (!e.is_string()) throw std::runtime_error("an endpoint must be a string");
      const std::string url = e.get<std::string>();
      if (!url.starts_with("https://") && !url.starts_with("http://")) {
        throw std::runtime_error("an endpoint must be an http(s) address: " + url);
      }
      settings.endpoints.push_back(url);
    }
  }
  if (config.contains("pubkey")) {
    if (!config["pubkey"].is_string()) throw std::runtime_error("pubkey must be a string");
    settings.pubkey = config["pubkey"].get<std::string>();
  }
  if (config.contains("windows") && config["windows"].is_object()) {
    const std::string mode = config["windows"].value("installMode", std::string("passive"));
    if (mode != "passive" && mode != "basicUi" && mode != "quiet") {
      throw std::runtime_error("unknown installMode " + mode);
    }
    settings.install_mode = mode;
  }
  // A bad key disables updating; it does not stop the program.
  if (settings.endpoints.empty()) {
    settings.problem = "the updater has no feed address";
  } else {
    settings.problem = check_pubkey(settings.pubkey);
  }
  return settings;
}

std::unique_ptr<shell::Plugin> make_updater_plugin() {
  return std::make_unique<SettingsPlugin<UpdaterSettings, parse_updater_settings>>("updater");
}

}  // namespace vantir::plugins
