/*
 * Maps command names from the page to functions and turns their results into replies.
 * dispatch_command searches kCommands, runs the matching entry on the calling thread and replies
 * once, also when the arguments are rejected. Longer commands have their own run_ function, which
 * extracts arguments first and acts afterwards; short ones are lambdas in the table. A name that
 * is not in the table gets no reply, only a false result.
 */
#include "commands/dispatch.h"

#include <array>
#include <functional>

#include "commands/file_commands.h"
#include "commands/startup.h"
#include "plugins/plugins.h"
#include "shell/args.h"

namespace vantir::commands {

using nlohmann::json;
using shell::CommandArgs;
using shell::CommandCall;
using shell::error_reply;
using shell::IpcReply;
using shell::json_text_reply;
using shell::value_reply;

namespace {

// The same read as on the bulk route, but the bytes go out as a JSON array of numbers. The command
// line is scanned again on each call to find the files that are admitted outside the user's
// folders.
IpcReply run_read_file_content(CommandCall& call) {
  CommandArgs args(call.name, call.args);
  const std::string path = args.string("filePath");
  auto outcome = read_file_content(path, scan_arguments(call.app.command_line()).paths);
  if (!outcome.ok()) return error_reply(outcome.error);
  const auto& bytes = *outcome.value;
  return json_text_reply(shell::bytes_to_json_array(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

IpcReply run_export_file(CommandCall& call) {
  CommandArgs args(call.name, call.args);
  // Argument order of the command: every check happens before the dialog.
  const std::vector<std::uint8_t> content = args.bytes("content");
  const std::string default_filename = args.string("defaultFilename");
  const std::string filter_name = args.string("filterName");
  const std::string extension = args.string("extension");
  auto outcome =
      export_file(call.app.services(), content, default_filename, filter_name, extension);
  if (!outcome.ok()) return error_reply(outcome.error);
  // A cancelled dialog is a success with the value null, not an error; the page has to tell the
  // two apart.
  return value_reply(*outcome.value ? json(**outcome.value) : json());
}

// The address is checked before the system's handler sees it; a failure to open comes back as an
// error reply, success as null.
IpcReply run_open_external_url(CommandCall& call) {
  CommandArgs args(call.name, call.args);
  const std::string url = args.string("url");
  if (!is_openable_web_url(url)) return error_reply("Only http and https addresses can be opened");
  if (auto failure = call.app.services().open_uri(url)) return error_reply(*failure);
  return value_reply(nullptr);
}

// A plain function pointer is enough because the lambdas in the table capture nothing; whatever
// they need comes in through the CommandCall.
struct Command {
  std::string_view name;
  IpcReply (*run)(CommandCall&);
};

// The array size is part of the type: adding a command means raising the 10 as well, or the build
// fails. Too large a number would leave an entry with an empty name and a null function.
const std::array<Command, 10> kCommands{{
    {"check_file_associations",
     [](CommandCall& c) { return value_reply(check_file_associations(c.app)); }},
    {"get_pending_file",
     [](CommandCall&) {
       auto path = get_pending_file();
       return value_reply(path ? json(*path) : json());
     }},
    {"mark_file_processed",
     [](CommandCall&) {
       mark_file_processed();
       return value_reply(nullptr);
     }},
    {"frontend_ready",
     [](CommandCall& c) {
       frontend_ready(c.app);
       return value_reply(nullptr);
     }},
    {"read_file_content", run_read_file_content},
    {"export_file", run_export_file},
    {"open_external_url", run_open_external_url},
    {"exit_app",
     [](CommandCall& c) {
       c.app.exit(0);
       return value_reply(nullptr);
     }},
    {"test_backend_detection",
     [](CommandCall&) { return value_reply(std::string(kBackendDetectionReply)); }},
    // The restart after an installed update: the loop ends, and the program
    // starts its (new) executable again with the same arguments.
    {"restart_app",
     [](CommandCall& c) {
       plugins::request_restart();
       c.app.exit(0);
       return value_reply(nullptr);
     }},
}};

}  // namespace

bool is_openable_web_url(std::string_view url) {
  // Read as unsigned char, so that bytes from 0x80 up, as in UTF-8 text, are not taken for
  // negative values below 0x20.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  auto lower_prefix = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return lower_prefix("http://") || lower_prefix("https://");
}

bool dispatch_command(CommandCall& call) {
  for (const Command& command : kCommands) {
    if (command.name != call.name) continue;
    IpcReply reply;
    try {
      reply = command.run(call);
    } catch (const shell::InvalidArgs& e) {
      reply = error_reply(e.what());
    }
    call.reply(std::move(reply));
    return true;
  }
  return false;
}

}  // namespace vantir::commands
