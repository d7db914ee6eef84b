/*
 * Builds the application without running its loop; invoke and listen go through call, which hands
 * a message straight to handle_ipc, drains, and returns the reply.
 */
#include "support/test_app.h"

#include "lib.h"

namespace vantir::testing {

TestApp::TestApp(std::vector<std::string> command_line) {
  shell::AppBuilder builder = make_builder();
  builder.command_line(std::move(command_line))
      .executor([](std::function<void()> task) { task(); })
      .platform_factory([this] {
        auto p = std::make_unique<FakePlatform>();
        // Noted before ownership moves to the application; it dangles once `app` is reset.
        platform = p.get();
        return p;
      });
  app = builder.build(shell::build_app_context());
  handle = app->handle();
}

shell::IpcReply TestApp::call(const std::string& message, const std::string& origin) {
  // The callback refers to this local, so a reply must come by the end of the drain. If none does,
  // the caller gets a failed reply.
  std::optional<shell::IpcReply> reply;
  app->handle_ipc(origin, message, [&](shell::IpcReply r) { reply = std::move(r); });
  platform->drain();
  if (!reply) {
    shell::IpcReply none;
    none.ok = false;
    none.error = "<no reply>";
    return none;
  }
  return *reply;
}

shell::IpcReply TestApp::invoke(const std::string& cmd, const nlohmann::json& args) {
  return call(nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
}

long long TestApp::listen(const std::string& event, long long handler) {
  invoke("plugin:event|listen",
         {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
  return handler;
}

std::vector<DeliveredEvent> TestApp::delivered() {
  platform->drain();
  std::vector<DeliveredEvent> out;
  // Scripts are not cleared here, so each call returns all events recorded since the last
  // clear_scripts().
  for (const auto& s : platform->scripts()) {
    if (auto e = parse_delivery_script(s)) out.push_back(*e);
  }
  return out;
}

}  // namespace vantir::testing
