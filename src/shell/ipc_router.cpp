// The shell's IPC router: every message a page posts and every request of the
// shell's own scheme arrives here, on the main thread.
//
// Messages are {"cmd": name, "args": {...}}. Only pages of the shell's own
// origin are answered. "plugin:<plugin>|<command>" names go through the
// capability check and then to the plugin (on a worker thread); every other
// name goes to the program's own command handler. The reply is always an
// envelope; a throwing handler becomes an error reply, never a crash.
#include <exception>

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/args.h"
#include "shell/assets.h"

namespace vantir::shell {

using nlohmann::json;

namespace {

// This one label goes to the capability check, the scope lookup and each PluginCall, so all three
// judge a command as coming from the same window.
constexpr std::string_view kWindowLabel = "main";

// The core event commands: listen, unlisten, emit, emit_to.
std::optional<IpcReply> handle_event_command(const std::string& key, const std::string& command,
                                             const json& args, AppHandle& app) {
  CommandArgs a(command, args);
  // A bad name throws out of handle_event_command before any listener is added, removed or called;
  // handle_ipc does the catching.
  auto event_name = [&]() {
    std::string name = a.string("event");
    if (!is_valid_event_name(name)) {
      throw InvalidArgs(invalid_args_text(
          command, "event",
          "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
  };
  if (command == "listen") {
    const std::string name = event_name();
    const std::int64_t handler = a.integer("handler");
    return value_reply(app.events().listen(name, handler));
  }
  if (command == "unlisten") {
    const std::string name = event_name();
    const std::int64_t id = a.integer("eventId");
    // The range check comes before the cast because the cast would wrap: 4294967297 would turn
    // into 1 and remove another listener. An id out of range removes nothing and still gets the
    // null reply.
    if (id >= 0 && id <= UINT32_MAX) app.events().unlisten(name, static_cast<std::uint32_t>(id));
    return value_reply(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    const std::string name = event_name();
    // `args` is const, and indexing a const json object with a missing key is undefined, so
    // presence is tested first. Without a payload the event carries JSON null.
    const json payload = a.has("payload") ? args["payload"] : json();
    if (auto error = app.emit(name, payload)) return error_reply(*error);
    return value_reply(nullptr);
  }
  (void)key;
  // No value means the command is unknown; handle_ipc turns it into the "not found" reply.
  return std::nullopt;
}

}  // namespace

// Each refusal answers and returns at once. A message that passes ends in one of three ways: event
// commands are answered inline, other plugin commands go to the executor and are answered later,
// and the program's own commands run inline through `once`.
void App::handle_ipc(std::string_view origin, std::string_view message, ReplyFn reply) {
  auto state = state_;
  AppHandle app(state);
  auto answer = [&reply](IpcReply r) {
    if (reply) reply(std::move(r));
  };
  if (origin != state->origin && origin != state->origin + "/") {
    answer(error_reply("IPC refused: origin " + std::string(origin) +
                       " may not call the application"));
    return;
  }
  json request;
  try {
    request = json::parse(message);
  } catch (const json::exception&) {
    answer(error_reply("invalid IPC message: not JSON"));
    return;
  }
  // The order matters: `[]` on a non-const json object inserts a null under a missing key, so
  // `contains` goes first. The string test protects the `get` below, which would throw outside any
  // try block.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    answer(error_reply("invalid IPC message: \"cmd\" must be a string"));
    return;
  }
  const std::string name = request["cmd"].get<std::string>();
  // Shared, because the worker task may run after this function has returned. It starts as {}, so
  // missing, null and empty arguments look the same to a handler.
  auto args = std::make_shared<json>(json::object());
  if (request.contains("args") && !request["args"].is_null()) {
    if (!request["args"].is_object()) {
      answer(error_reply("invalid IPC message: \"args\" must be an object"));
      return;
    }
    *args = std::move(request["args"]);
  }

  if (name.starts_with("plugin:")) {
    // The full name is checked before it is split, so the event commands need permission too.
    if (!state->context.authority.is_allowed(name, kWindowLabel, true)) {
      answer(error_reply("Command " + name + " not allowed by ACL"));
      return;
    }
    // For "plugin:resources|close" the bar is at 16, so substr(7, 9) gives "resources" and the
    // rest is "close". Without a bar both parts stay empty.
    const std::size_t bar = name.find('|');
    const std::string plugin_name = bar == std::string::npos ? "" : name.substr(7, bar - 7);
    const std::string command = bar == std::string::npos ? "" : name.substr(bar + 1);
    if (plugin_name == "event") {
      try {
        auto r = handle_event_command(name, command, *args, app);
        answer(r ? std::move(*r) : error_reply("Command " + name + " not found"));
      } catch (const std::exception& e) {
        answer(error_reply(e.what()));
      }
      return;
    }
    Plugin* plugin = nullptr;
    // The loop has no break: if several plugins answer to the name, the last one in the list gets
    // the call.
    for (auto& p : state->plugins) {
      if (p->answers(plugin_name)) plugin = p.get();
    }
    if (!plugin) {
      answer(error_reply("Command " + name + " not found"));
      return;
    }
    // The task and the main-thread callback inside it share this one ReplyFn. `answer` refers to
    // `reply`, which is moved from here, so it must not be used below this line.
    auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
    auto scope =
        std::make_shared<ResolvedScope>(state->context.authority.scope_for(name, kWindowLabel));
    state->executor([state, plugin, name, command, args, shared_reply, scope] {
      AppHandle worker_app(state);
      IpcReply result;
      // Every outcome, exceptions included, ends up in `result`, so nothing is thrown into the
      // executor and the page gets its reply.
      try {
        PluginCall call{name, command, *args, worker_app, std::string(kWindowLabel), *scope};
        auto r = plugin->handle(call);
        result = r ? std::move(*r) : error_reply("Command " + name + " not found");
      } catch (const std::exception& e) {
        result = error_reply(e.what());
      } catch (...) {
        result = error_reply("Command " + name + " failed");
      }
      // Replies go back to the page from the main thread.
      worker_app.run_on_main([shared_reply, result = std::move(result)]() mutable {
        if (*shared_reply) (*shared_reply)(std::move(result));
      });
    });
    return;
  }

  // The program's own commands: on this (main) thread, to their end.
  bool replied = false;
  // The first reply wins: a handler that replies and then throws keeps its reply. The lambda
  // refers to locals of this call, so a handler must not keep a copy to use after it returns.
  ReplyFn once = [&replied, &reply](IpcReply r) {
    if (replied) return;
    replied = true;
    if (reply) reply(std::move(r));
  };
  try {
    CommandCall call{name, *args, app, once};
    // An unset handler counts as "not handled". A handler that returns true without having replied
    // gets an error reply below, so the page is not left waiting.
    const bool handled = state->command_handler && state->command_handler(call);
    if (!handled) {
      once(error_reply("Command " + name + " not found"));
    } else if (!replied) {
      once(error_reply("Command " + name + " gave no reply"));
    }
  } catch (const std::exception& e) {
    once(error_reply(e.what()));
  } catch (...) {
    once(error_reply("Command " + name + " failed"));
  }
}

// Paths under /ipc/ end in the bulk handler's answer or an error and never fall through to the
// assets.
SchemeResponse App::handle_scheme_request(const SchemeRequest& request) {
  auto state = state_;
  if (request.path.starts_with("/ipc/")) {
    // Only our own pages may use the bulk route.
    for (const auto& [name, value] : request.headers) {
      // Header names arrive in lower case, so a plain comparison finds the header whatever case
      // the page's side used.
      if (name == "origin" && value != state->origin) {
        SchemeResponse refused;
        refused.status = 403;
        refused.mime_type = "application/json";
        refused.body = R"({"ok":false,"error":"IPC refused: foreign origin"})";
        return refused;
      }
    }
    if (state->bulk_handler) {
      AppHandle app(state);
      try {
        return state->bulk_handler(request, app);
      } catch (const std::exception& e) {
        // The status stays at its default of 200; the page learns of the failure from "ok":false
        // in the body.
        SchemeResponse failed;
        failed.mime_type = "application/json";
        failed.body = to_json_text(json{{"ok", false}, {"error", e.what()}});
        return failed;
      }
    }
    SchemeResponse missing;
    missing.status = 404;
    missing.mime_type = "application/json";
    missing.body = R"({"ok":false,"error":"no bulk route"})";
    return missing;
  }
  // A context without its own asset map falls back to the embedded one.
  const AssetMap* assets = state->context.assets ? state->context.assets : &embedded_assets();
  return serve_asset(*assets, request.path);
}

}  // namespace vantir::shell
