// libFuzzer target: the IPC router's message parsing, argument extraction and
// replies, and the bulk route. Every message must get exactly one reply, an
// error reply must carry a text, a value must be valid JSON, and nothing may
// crash or leak (ASan/UBSan).
//
// Input: the first byte picks the entry point, the rest is the message.
//   0: a page message from our own origin    1: the same from another origin
//   2: a bulk-route request ("<path>\n<args header>\n<body>")
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/startup.h"
#include "shell/output.h"
#include "support/test_app.h"

namespace {

vantir::testing::TestApp* app = nullptr;

void check_reply(const vantir::shell::IpcReply& reply) {
  if (reply.ok) {
    if (!nlohmann::json::accept(reply.value_json)) __builtin_trap();
  } else if (reply.error.empty()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No file is ever admitted, so read_file_content never touches the disk
  // beyond resolving the path; no line is written.
  for (const char* name : {"HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA"}) ::unsetenv(name);
  vantir::shell::set_line_sink_for_tests([](std::string_view) {});
  app = new vantir::testing::TestApp({"vantirpdf"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 0 || mode == 1) {
    int replies = 0;
    vantir::shell::IpcReply last;
    app->app->handle_ipc(mode == 0 ? "vantir-app://localhost" : "https://elsewhere.example", input,
                         [&](vantir::shell::IpcReply r) {
                           ++replies;
                           last = std::move(r);
                         });
    app->platform->drain();
    if (replies != 1) __builtin_trap();
    check_reply(last);
    if (mode == 1 && last.ok) __builtin_trap();  // a foreign origin is never answered
  } else {
    vantir::shell::SchemeRequest request;
    request.method = "POST";
    const std::size_t a = input.find('\n');
    const std::size_t b = a == std::string::npos ? a : input.find('\n', a + 1);
    request.path = "/ipc/" + input.substr(0, a);
    if (a != std::string::npos) {
      request.headers.emplace_back("x-vantir-args", input.substr(a + 1, b - a - 1));
    }
    if (b != std::string::npos) request.body = input.substr(b + 1);
    const auto response = app->app->handle_scheme_request(request);
    if (response.mime_type == "application/json" && !nlohmann::json::accept(response.body)) {
      __builtin_trap();
    }
  }
  // Keep the state from growing across runs.
  app->platform->clear_scripts();
  vantir::commands::reset_startup_state_for_tests();
  app->platform->exit_code.reset();
  return 0;
}
