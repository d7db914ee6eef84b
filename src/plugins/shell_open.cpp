// The shell plugin: its open command hands web, mail and telephone links to
// the system's handler. Configured with `open: true` (the built-in rule) or
// `open: false` (nothing opens).
#include <cctype>

#include "plugins/plugins.h"
#include "shell/args.h"

namespace vantir::plugins {

using nlohmann::json;
using shell::IpcReply;

// Refuses control characters first, then cuts off a known prefix and judges only what follows it.
// With "mailto:ab" the rest is "ab" and passes; "mailto:a" leaves one character and fails the
// length test at the end.
bool shell_open_allowed(std::string_view address) {
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string_view rest;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (address.starts_with(prefix)) rest = address.substr(prefix.size());
  }
  if (rest.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(rest[0]);
  if (!std::isalnum(first) && first != '_') return false;
  return rest.size() >= 2;
}

namespace {

class ShellPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "shell"; }

  void initialize(shell::AppHandle&, const json& config) override {
    // Without a configuration entry the flag keeps its default, and each open call is refused.
    if (config.is_null()) return;
    if (!config.is_object()) throw std::runtime_error("the shell settings must be an object");
    if (config.contains("open")) {
      if (!config["open"].is_boolean()) throw std::runtime_error("open must be true or false");
      open_enabled_ = config["open"].get<bool>();
    }
  }

  std::optional<IpcReply> handle(const shell::PluginCall& call) override {
    if (call.command != "open") return std::nullopt;
    shell::CommandArgs args(call.command, call.args);
    const std::string path = args.string("path");
    if (!open_enabled_ || !shell_open_allowed(path)) {
      return shell::error_reply(
          "Not allowed to open this address: only web, mailto: and tel: links open");
    }
    std::optional<std::string> error;
    // The lambda captures by reference, which holds because this thread waits for it; `error` is
    // read only after the call returns.
    if (!call.app.run_on_main_and_wait([&] { error = call.app.services().open_uri(path); })) {
      return shell::error_reply("the application is shutting down");
    }
    if (error) return shell::error_reply(*error);
    return IpcReply{};
  }

 private:
  // Closed by default: only an explicit `open: true` lets an address through.
  bool open_enabled_ = false;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace vantir::plugins
