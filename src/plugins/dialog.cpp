// The dialogs plugin: confirm (the page's window.confirm), message
// (window.alert) and save. Dialogs run on the main thread; the plugin's worker
// waits for the answer there.
#include "plugins/plugins.h"
#include "shell/args.h"

namespace vantir::plugins {

using nlohmann::json;
using shell::IpcReply;

namespace {

IpcReply stopped() { return shell::error_reply("the application is shutting down"); }

class DialogPlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  std::optional<IpcReply> handle(const shell::PluginCall& call) override {
    // Wraps the call's arguments under its command name; the required text of confirm and message
    // is read through it.
    shell::CommandArgs args(call.command, call.args);
    if (call.command == "confirm") {
      const std::string message = args.string("message");
      bool answer = false;
      // The lambda may write to the local answer by reference because this thread waits until it
      // has run. When the wait reports failure, answer still holds its initial false, so the
      // stopped error goes out instead of a refusal the user never gave.
      if (!call.app.run_on_main_and_wait(
              [&] { answer = call.app.services().confirm_dialog(message); })) {
        return stopped();
      }
      return shell::value_reply(answer);
    }
    if (call.command == "message") {
      const std::string message = args.string("message");
      // Posted without waiting: handle returns at once, so the lambda takes its own copies of the
      // app handle and the text instead of references to locals.
      call.app.run_on_main([app = call.app, message] { app.services().message_dialog(message); });
      return shell::value_reply(nullptr);
    }
    if (call.command == "save") {
      // {options: {defaultPath?, filters?: [{name, extensions: [..]}]}}
      shell::SaveDialogRequest request;
      // Options are optional: with none, or with something that isn't an object, the request keeps
      // its defaults and the dialog still opens.
      const json options = args.has("options") ? call.args["options"] : json::object();
      if (options.is_object()) {
        if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
          request.default_filename = options["defaultPath"].get<std::string>();
        }
        const json filters = options.value("filters", json::array());
        // Only the first filter and its first extension are used: extensions ["png", "jpg"] gives
        // "png".
        if (filters.is_array() && !filters.empty() && filters[0].is_object()) {
          request.filter_name = filters[0].value("name", std::string());
          const json ext = filters[0].value("extensions", json::array());
          if (ext.is_array() && !ext.empty() && ext[0].is_string()) {
            request.extension = ext[0].get<std::string>();
          }
        }
      }
      std::optional<std::string> chosen;
      if (!call.app.run_on_main_and_wait(
              [&] { chosen = call.app.services().save_dialog(request); })) {
        return stopped();
      }
      // A dialog closed without a choice answers null, which the page can tell from a path.
      return shell::value_reply(chosen ? json(*chosen) : json());
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace vantir::plugins
