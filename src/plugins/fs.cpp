// The file-system plugin. It has no settings; its commands (confined to the
// scopes the capability grants) come with a later step, and until then the
// admitted calls are answered "not found".
#include "plugins/plugins.h"

namespace vantir::plugins {

namespace {

class FsPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  std::optional<shell::IpcReply> handle(const shell::PluginCall&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace vantir::plugins
