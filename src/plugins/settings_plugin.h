// A plugin that reads its configuration entry while the application is built
// and answers no command yet (the admitted calls are answered "not found").
#pragma once

#include <string_view>

#include "shell/app.h"

namespace vantir::plugins {

template <typename Settings, Settings (*Parse)(const nlohmann::json&)>
class SettingsPlugin : public shell::Plugin {
 public:
  explicit SettingsPlugin(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  void initialize(shell::AppHandle&, const nlohmann::json& config) override {
    settings_ = Parse(config);
  }
  std::optional<shell::IpcReply> handle(const shell::PluginCall&) override { return std::nullopt; }

 private:
  std::string_view name_;
  Settings settings_;
};

}  // namespace vantir::plugins
