/*
 * Answers page requests whose payload is raw bytes instead of JSON. handle_bulk_request takes the
 * command name from the path and the arguments from a header, then tries its commands one after
 * another. File contents go back through bytes_reply as an octet stream, while export results and
 * refusals go back through envelope as JSON. Bad arguments raised in a branch end in the same
 * failure reply as a command's own error.
 */
#include "commands/bulk_route.h"

#include <span>

#include "commands/file_commands.h"
#include "commands/startup.h"
#include "plugins/plugins.h"
#include "shell/args.h"
#include "shell/percent_decode.h"

namespace vantir::commands {

using nlohmann::json;
using shell::SchemeResponse;

namespace {

// Marked no-store, as the answer belongs to this one call and must not be served again from a
// cache.
SchemeResponse envelope(const json& body) {
  SchemeResponse r;
  r.mime_type = "application/json";
  r.body = shell::to_json_text(body);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// The status is left untouched, so the page tells a refusal from file contents by the JSON type
// and "ok": false.
SchemeResponse failure(const std::string& text) {
  return envelope({{"ok", false}, {"error", text}});
}

// The bytes themselves, as the page's transport takes them.
SchemeResponse bytes_reply(std::string bytes) {
  SchemeResponse r;
  r.mime_type = "application/octet-stream";
  r.body = std::move(bytes);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

}  // namespace

SchemeResponse handle_bulk_request(const shell::SchemeRequest& request, shell::AppHandle& app) {
  // Precondition: the path starts with "/ipc/", which is not checked here. Five characters are
  // cut, so "/ipc/export_file" gives "export_file".
  const std::string command = request.path.substr(std::string_view("/ipc/").size());
  if (request.method != "POST") return failure("the bulk route takes POST requests only");

  // Without the header the arguments stay an empty object, and a missing one is then reported by
  // the command that asks for it.
  json args = json::object();
  for (const auto& [name, value] : request.headers) {
    // An exact comparison, so header names must arrive in lower case. If the header is repeated,
    // the last one wins.
    if (name != "x-vantir-args") continue;
    try {
      args = json::parse(shell::percent_decode(value));
    } catch (const json::exception&) {
      return failure("invalid IPC message: the arguments are not JSON");
    }
  }
  // Valid JSON such as [1] or "x" parses without error, so the shape needs its own check.
  if (!args.is_object()) return failure("invalid IPC message: \"args\" must be an object");

  try {
    shell::CommandArgs a(command, args);
    if (command == "read_file_content") {
      const std::string path = a.string("filePath");
      auto outcome = read_file_content(path, scan_arguments(app.command_line()).paths);
      if (!outcome.ok()) return failure(outcome.error);
      return bytes_reply(std::move(*outcome.value));
    }
    if (command == "plugin:fs|read_file") {
      // The capability check and scope of the message route, the bytes as
      // bytes: a whole file never travels as a JSON array of numbers.
      const auto& authority = app.context().authority;
      // The check comes before the path argument is looked at, so a refused command reads nothing.
      if (!authority.is_allowed(command, "main", true)) {
        return failure("Command " + command + " not allowed by ACL");
      }
      std::string bytes;
      if (auto refused = plugins::fs_read_file(a.string("path"),
                                               authority.scope_for(command, "main"), &bytes)) {
        return failure(*refused);
      }
      return bytes_reply(std::move(bytes));
    }
    if (command == "plugin:fs|read") {
      // A piece of an opened file, as bytes: a JSON array of numbers would
      // be four times its size on the way and many times that in the page.
      if (!app.context().authority.is_allowed(command, "main", true)) {
        return failure("Command " + command + " not allowed by ACL");
      }
      std::string bytes;
      if (auto refused = plugins::fs_read_open_file(app.resources(), a.integer("rid"),
                                                    a.integer("len"), &bytes)) {
        return failure(*refused);
      }
      return bytes_reply(std::move(bytes));
    }
    if (command == "export_file") {
      const std::string default_filename = a.string("defaultFilename");
      const std::string filter_name = a.string("filterName");
      const std::string extension = a.string("extension");
      // A view of the request body, not a copy; the request must stay alive until export_file
      // returns.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.body.data());
      auto outcome = export_file(app.services(), std::span(bytes, request.body.size()),
                                 default_filename, filter_name, extension);
      if (!outcome.ok()) return failure(outcome.error);
      // Two optionals are nested here: the outer one was checked by ok(), the inner one is empty
      // when the dialog was cancelled and becomes JSON null.
      return envelope({{"ok", true}, {"value", *outcome.value ? json(**outcome.value) : json()}});
    }
  } catch (const shell::InvalidArgs& e) {
    return failure(e.what());
  }
  return failure("Command " + command + " not found");
}

}  // namespace vantir::commands
