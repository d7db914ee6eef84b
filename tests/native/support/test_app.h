// A whole application over the fake platform: the program's real builder
// (plugins, commands, bulk route, start-up hook) and its compiled-in context,
// with plugin work run inline so a test sees replies after one drain.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.h"
#include "support/fake_platform.h"

namespace vantir::testing {

inline constexpr const char* kOwnOrigin = "vantir-app://localhost";

struct TestApp {
  explicit TestApp(std::vector<std::string> command_line = {"vantirpdf"});
  // Posts a message as the page would and returns the reply (after draining).
  shell::IpcReply call(const std::string& message, const std::string& origin = kOwnOrigin);
  shell::IpcReply invoke(const std::string& cmd,
                         const nlohmann::json& args = nlohmann::json::object());
  // Registers a page listener; returns the handler id used.
  long long listen(const std::string& event, long long handler);
  std::vector<DeliveredEvent> delivered();

  FakePlatform* platform = nullptr;  // owned by the app
  std::unique_ptr<shell::App> app;
  shell::AppHandle handle;
};

}  // namespace vantir::testing
