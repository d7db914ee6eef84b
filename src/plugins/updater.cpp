// The self-updater: its settings (feed addresses, public key, install mode)
// and its commands check, download_and_install, download and install. The
// work itself is in updater_core; a bad key or feed setting makes every
// command fail (closed).
#include <sodium.h>

#include <atomic>
#include <mutex>

#include "plugins/plugins.h"
#include "plugins/updater_core.h"
#include "shell/args.h"
#include "shell/output.h"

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

namespace {

std::atomic<bool> g_restart_requested{false};

class UpdaterPlugin : public shell::Plugin {
 public:
  explicit UpdaterPlugin(UpdaterNetwork network, std::string target)
      : network_(network), target_(std::move(target)) {}

  std::string_view name() const override { return "updater"; }

  void initialize(shell::AppHandle& app, const json& config) override {
    settings_ = parse_updater_settings(config);
    current_ = app.context().config.version;
    if (target_.empty()) target_ = current_executable();
  }

  std::optional<shell::IpcReply> handle(const shell::PluginCall& call) override {
    const std::string& command = call.command;
    if (command != "check" && command != "download_and_install" && command != "download" &&
        command != "install") {
      return std::nullopt;
    }
    if (settings_.problem) {
      // A build without a usable key or feed cannot update at all: its check
      // finds nothing (and says why on standard output); every other step
      // stays refused.
      if (command == "check") {
        shell::write_line("The updater is disabled: " + *settings_.problem);
        return shell::value_reply(nullptr);
      }
      return shell::error_reply(*settings_.problem);
    }
    if (command == "check") {
      auto result = check_for_update(settings_.endpoints, current_, network_);
      if (!result.ok()) return shell::error_reply(result.error);
      std::lock_guard lock(mutex_);
      offer_ = *result.value;
      downloaded_.reset();
      if (!offer_) return shell::value_reply(nullptr);
      return shell::value_reply({{"rid", ++offer_id_},
                                 {"currentVersion", current_.text()},
                                 {"version", offer_->version},
                                 {"date", offer_->date.empty() ? json() : json(offer_->date)},
                                 {"body", offer_->notes}});
    }
    std::optional<UpdateOffer> offer;
    {
      std::lock_guard lock(mutex_);
      offer = offer_;
    }
    if (!offer) return shell::error_reply("no update was offered: check for one first");
    if (command == "install") {
      std::optional<DownloadedFile> file;
      {
        std::lock_guard lock(mutex_);
        file = std::move(downloaded_);
        downloaded_.reset();
      }
      if (!file) return shell::error_reply("no verified update was downloaded");
      if (auto error = install_executable(target_, std::move(*file))) {
        return shell::error_reply(*error);
      }
      return shell::value_reply(nullptr);
    }
    // download / download_and_install: progress over the ordered channel.
    const auto channel = shell::channel_argument(call.args, "onEvent");
    std::uint64_t index = 0;
    auto send = [&](const json& message) {
      if (channel) call.app.send_channel_message(*channel, index++, message);
    };
    DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
      send({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json()}}}});
    };
    progress.chunk = [&](std::uint64_t n) {
      send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    progress.finished = [&] { send({{"event", "Finished"}}); };
    // Written beside the program as it arrives, without a name until it is
    // installed: a refused or failed update leaves nothing behind.
    auto file = download(offer->url, network_, progress, folder_of(target_));
    if (channel) call.app.end_channel(*channel, index);
    if (!file.ok()) return shell::error_reply(file.error);
    // Nothing is installed or run before the file verifies, and before its
    // signed version is the offered one and newer than this program.
    if (auto bad = verify_update(settings_.pubkey, *offer, *file.value, current_)) {
      return shell::error_reply(*bad);
    }
    if (command == "download") {
      std::lock_guard lock(mutex_);
      downloaded_ = std::move(*file.value);
      return shell::value_reply(nullptr);
    }
    if (auto error = install_executable(target_, std::move(*file.value))) {
      return shell::error_reply(*error);
    }
    return shell::value_reply(nullptr);
  }

 private:
  UpdaterNetwork network_;
  std::string target_;
  UpdaterSettings settings_;
  shell::Version current_;
  std::mutex mutex_;
  std::optional<UpdateOffer> offer_;
  std::optional<DownloadedFile> downloaded_;  // verified, waiting for install
  std::int64_t offer_id_ = 0;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin() {
  UpdaterNetwork network;
  network.allow_loopback_http = loopback_http_built_in();
  return std::make_unique<UpdaterPlugin>(network, std::string());
}

std::unique_ptr<shell::Plugin> make_updater_plugin(bool allow_loopback_http,
                                                   const std::string& install_target,
                                                   std::uint64_t max_download) {
  UpdaterNetwork network;
  network.allow_loopback_http = allow_loopback_http;
  if (max_download > 0) network.max_download = max_download;
  return std::make_unique<UpdaterPlugin>(network, install_target);
}

void request_restart() { g_restart_requested = true; }
bool restart_requested() { return g_restart_requested; }

}  // namespace vantir::plugins
