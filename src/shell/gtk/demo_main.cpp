// Development host of the GTK backend: serves a folder under our own scheme
// and answers a handful of commands, so the backend can be worked on without
// the real program. Not part of the shipped build (VANTIR_GTK_DEMO).
//   vantir-gtk-demo <folder> [--automation]
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "shell/platform.h"

using vantir::shell::IpcReply;
using vantir::shell::SchemeRequest;
using vantir::shell::SchemeResponse;

namespace {

// An unopenable path yields an empty string with `*found` false, while an empty file yields the
// same string with `*found` true, so callers must test the flag and not the size.
std::string read_file(const std::string& path, bool* found) {
  std::ifstream file(path, std::ios::binary);
  *found = static_cast<bool>(file);
  std::ostringstream bytes;
  if (*found) bytes << file.rdbuf();
  return std::move(bytes).str();
}

// Only the text after the last dot counts, case included: "/app.min.js" gives "js", but "/A.PNG"
// falls through to the generic byte type, as does a path without a dot.
std::string media_type(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "pdf") return "application/pdf";
  return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [--automation]\n", argv[0]);
    return 2;
  }
  // Declared before `platform` so that it is destroyed after it: the scheme callback kept by the
  // platform holds a reference to this string.
  const std::string root = argv[1];
  auto platform = vantir::shell::make_platform();
  std::string error;
  if (!platform->init(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  vantir::shell::PlatformOptions options;
  options.init_scripts = vantir::shell::injected_scripts();
  // The flag is recognised only as the second argument, directly after the folder.
  options.automation = argc > 2 && std::string(argv[2]) == "--automation";
  vantir::shell::WindowSpec spec;
  spec.title = "Backend demo";

  vantir::shell::ShellCallbacks callbacks;
  // Plain pointers suffice in the callbacks, since the platform owns the services and lives until
  // `main` returns.
  auto* services = &platform->services();
  auto* shell = platform.get();
  callbacks.on_scheme_request = [&root](const SchemeRequest& request) {
    SchemeResponse response;
    if (request.path.rfind("/ipc/", 0) == 0) {
      // Bulk route: echo the body back as bytes.
      response.mime_type = "application/octet-stream";
      response.body = request.body;
      return response;
    }
    bool found = false;
    std::string path = request.path == "/" ? "/index.html" : request.path;
    response.body = read_file(root + path, &found);
    // An unknown path gets the entry page, so an address known only to the client router, say
    // "/settings", still loads. `path` is changed too, because the media type below must be that
    // of the page served.
    if (!found) {
      path = "/index.html";
      response.body = read_file(root + path, &found);
    }
    response.mime_type = media_type(path);
    return response;
  };
  callbacks.on_ipc = [services, shell](std::string_view origin, std::string_view text,
                                       vantir::shell::ReplyFn reply) {
    // Each branch answers through `reply`; a dropped one would reach the page as the backend's
    // "The host gave no reply" error.
    if (origin != "vantir-app://localhost") return reply({false, "null", "Refused origin"});
    const auto message = nlohmann::json::parse(text, nullptr, false);
    const std::string cmd = message.value("cmd", "");
    const auto args = message.value("args", nlohmann::json::object());
    if (cmd == "echo") return reply({true, args.dump(), ""});
    if (cmd == "fail") return reply({false, "null", args.value("text", "")});
    // Going through a JSON value adds the quotes: the result field carries JSON text, not a bare
    // string.
    if (cmd == "origin") return reply({true, nlohmann::json(std::string(origin)).dump(), ""});
    if (cmd == "plugin:dialog|confirm") {
      return reply({true, services->confirm_dialog(args.value("message", "")) ? "true" : "false"});
    }
    if (cmd == "plugin:dialog|message") {
      services->message_dialog(args.value("message", ""));
      return reply({true, "null", ""});
    }
    if (cmd == "plugin:shell|open") {
      // A value here is the failure's text; an empty optional means the address was opened.
      const auto failure = services->open_uri(args.value("path", ""));
      return failure ? reply({false, "null", *failure}) : reply({true, "null", ""});
    }
    // On the main thread `request_exit` emits its event and only asks the loop to stop, so the
    // reply after the comma is still sent.
    if (cmd == "exit_app") return shell->request_exit(0), reply({true, "null", ""});
    reply({false, "null", "Command " + cmd + " not found"});
  };
  callbacks.on_run_event = [](const shell::RunEvent& event) {
    // The code is absent when the user closes the window and 0 after `exit_app`. The temporary
    // string lives until `printf` returns.
    std::printf("[%d] %s %s %s\n", static_cast<int>(event.kind), event.label.c_str(),
                event.event.c_str(), event.code ? std::to_string(*event.code).c_str() : "");
    std::fflush(stdout);
  };
  // Must precede `run`, which blocks until the loop quits and returns the exit code.
  platform->create_window(spec, options, std::move(callbacks));
  return platform->run();
}
