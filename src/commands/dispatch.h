// The program's own commands, as the page calls them through the bridge.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace vantir::commands {

// Fixed reply of `test_backend_detection` (the page only checks that it answers).
inline constexpr std::string_view kBackendDetectionReply = "VantirPDF native backend is available";

// Picks one of the nine own commands by exact name, extracts its arguments
// (rejecting missing or ill-typed ones with the shell's invalid-args text),
// runs it on this thread and replies. False for any other name.
bool dispatch_command(shell::CommandCall& call);

// open_external_url's rule: http and https addresses only, no control
// characters (the address travels as one argument to the system's handler).
bool is_openable_web_url(std::string_view url);

}  // namespace vantir::commands
