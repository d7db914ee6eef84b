// The five plugins of the window shell, registered by `run` in this order:
// deep link, self-updater, file system, dialogs, shell. Each reads its entry of
// the configuration's plugin section when the application is built.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace vantir::plugins {

std::unique_ptr<shell::Plugin> make_deep_link_plugin();
std::unique_ptr<shell::Plugin> make_updater_plugin();
std::unique_ptr<shell::Plugin> make_fs_plugin();
std::unique_ptr<shell::Plugin> make_dialog_plugin();
std::unique_ptr<shell::Plugin> make_shell_plugin();
// The core commands beside events (window, web view, application, path,
// image, resources, menu, tray); the router gives it those plugin names.
std::unique_ptr<shell::Plugin> make_core_plugin();

// The self-updater with its network rule, installation target and largest
// download given (tests; the program's own takes the build's rule, its
// executable and the default cap).
std::unique_ptr<shell::Plugin> make_updater_plugin(bool allow_loopback_http,
                                                   const std::string& install_target,
                                                   std::uint64_t max_download = 0);

// The program starts itself again once its event loop has ended (after an
// installed update).
void request_restart();
bool restart_requested();

// The deep-link plugin's settings: the desktop URL schemes.
struct DeepLinkSettings {
  std::vector<std::string> schemes;
};
DeepLinkSettings parse_deep_link_settings(const nlohmann::json& config);

// The self-updater's settings. The check and install steps refuse to work
// (fail closed) when `problem` is set.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode = "passive";
  std::optional<std::string> problem;
};
UpdaterSettings parse_updater_settings(const nlohmann::json& config);

// The file-system plugin's read_file for the bulk route: the same scope check
// and size limit, the bytes as they are (never a JSON array of numbers).
// Nothing when read, else why not.
std::optional<std::string> fs_read_file(const std::string& path, const shell::ResolvedScope& scope,
                                        std::string* bytes);

// The file-system plugin's read on an opened file (`rid`), for the bulk
// route: at most `len` bytes and at most the program's read limit, as they
// are. Nothing when read, else why not.
std::optional<std::string> fs_read_open_file(shell::ResourceTable& resources, std::int64_t rid,
                                             std::int64_t len, std::string* bytes);

// The shell plugin's rule for its open command: "mailto:", "tel:", "http://"
// or "https://", then at least one word character, then at least one more
// character; no control characters anywhere.
bool shell_open_allowed(std::string_view address);

}  // namespace vantir::plugins
