// The desktop program's start: the order of the set-up (plugins, command
// handler, start-up hook), the application context created on a thread of its
// own, building, and the event loop with its run-event log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace vantir {

// Called by the process entry with the command line; calls `run`.
[[noreturn]] void program_entry(int argc, char** argv);

// Sets up, builds and runs the application; ends the process with the event
// loop's exit code, or with 101 when the start fails.
[[noreturn]] void run();

// Exit code of every fatal failure at start.
inline constexpr int kStartFailureExitCode = 101;

// The pieces `run` uses, replaceable in tests.
struct RunOptions {
  std::vector<std::string> command_line;
  std::function<shell::AppContext()> context_body;  // default: context_thread_body
  std::function<std::unique_ptr<shell::Platform>()> platform_factory;  // default: make_platform
  std::function<std::vector<std::string>()> init_scripts;              // default: the backend's
  // The process ends right after the loop: the application is left alone
  // rather than torn down, since plugin work may still be under way on its
  // workers.
  bool leave_app_at_exit = true;
};

// `run` without ending the process: the exit code.
int run_with(RunOptions options);

// `run` with its pieces given (a test host's platform services); the command
// line is the options' own.
[[noreturn]] void run(RunOptions options);

// The body of the context thread.
shell::AppContext context_thread_body();

// Runs `body` on a new thread with an 8 MiB stack and waits for it. False when
// the thread cannot be started (error "thread") or `body` throws (its text).
bool create_on_context_thread(const std::function<shell::AppContext()>& body,
                              shell::AppContext* out, std::string* error, bool* thread_failed);

// One line on standard output per run event; never prevents an exit.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event);

// After the restart that follows an update, this process is the old one's
// image replaced in place: the old web view's web and network processes are
// still its children and end on their own, but nobody waits for them, so they
// would stay zombies for the whole life of the new program. Called first
// thing at start, this waits for every child the process already has (only
// such inherited ones exist then) on a thread of its own. The children's ids.
std::vector<int> reap_inherited_children();

// The builder with the program's plugins, command handler, bulk route and
// start-up hook, in registration order.
shell::AppBuilder make_builder();

}  // namespace vantir
