/*
 * Carries the program from its entry to its exit: program_entry deals with inherited children,
 * stores the command line and calls run, which hands it to run_with and ends the process with the
 * code that comes back. run_with works in a fixed order of builder, application context on a
 * thread of its own, build and event loop, and a failure in the context or the build ends it early
 * with kStartFailureExitCode. The stored command line is process-wide state and must be filled
 * before the run without options reads it. If a restart was requested by the time the loop has
 * ended, run replaces the process image instead of exiting.
 */
#include "lib.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/bulk_route.h"
#include "commands/dispatch.h"
#include "commands/startup.h"
#include "plugins/plugins.h"
#include "plugins/updater_core.h"
#include "shell/output.h"

namespace vantir {

namespace {

// The vector is allocated once and never freed, so the reference stays valid even while static
// objects are destroyed during std::exit.
std::vector<std::string>& process_arguments() {
  static auto* args = new std::vector<std::string>;
  return *args;
}

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Shared by the starting thread and the context thread. It lives on the starter's stack, so the
// starter must join before it returns; the join also makes `ok` and `error` visible to it.
struct ContextJob {
  const std::function<shell::AppContext()>* body;
  shell::AppContext* out;
  std::string error;
  bool ok = false;
};

// An exception that leaves a thread's start function ends the process, so both handlers turn it
// into text in the job. `ok` becomes true only after the context has been assigned.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    *job->out = (*job->body)();
    job->ok = true;
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::vector<int> reap_inherited_children() {
  std::vector<int> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are numbers throughout pass: "self" gives 0, and "12ab" leaves `end` on the
    // 'a'.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), {});
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const std::size_t close = text.rfind(')');
    // A process that ended after readdir listed it gives an empty text, which has no ')' and is
    // skipped.
    if (close == std::string::npos) continue;
    // For "812 (a) b) S 640 ..." the last ')' leaves " S 640 ...", so the state is "S" and the
    // parent 640.
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) children.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  if (children.empty()) return children;
  // Waits for these ids only: children this program starts later (its own
  // web view's processes) stay with whoever watches them.
  try {
    // The list is captured by copy because the detached thread outlives this call. A wait
    // interrupted by a signal is repeated; another failure moves on to the next id.
    std::thread([children] {
      for (const int pid : children) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the zombies stay, nothing worse.
  }
  return children;
}

shell::AppContext context_thread_body() { return shell::build_app_context(); }

bool create_on_context_thread(const std::function<shell::AppContext()>& body,
                              shell::AppContext* out, std::string* error, bool* thread_failed) {
  *thread_failed = false;
  ContextJob job{&body, out, {}, false};
  pthread_attr_t attr;
  pthread_t thread;
  // Each step runs only if the one before it succeeded. The pthread calls return 0 on success and
  // an error number otherwise.
  bool started = pthread_attr_init(&attr) == 0;
  started = started && pthread_attr_setstacksize(&attr, kContextStackSize) == 0;
  started = started && pthread_create(&thread, &attr, context_thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    *thread_failed = true;
    *error = "thread";
    return false;
  }
  pthread_setname_np(thread, "gen-app-context");  // 15 characters: the kernel's limit
  pthread_join(thread, nullptr);
  if (!job.ok) *error = job.error;
  return job.ok;
}

void on_run_event(shell::AppHandle&, const shell::RunEvent& event) {
  using Kind = shell::RunEvent::Kind;
  switch (event.kind) {
    case Kind::kExitRequested:
      shell::write_line("Exit requested with code: " +
                        (event.code ? std::to_string(*event.code) : std::string("none")));
      break;
    case Kind::kWindowEvent:
      shell::write_line("Window event for " + event.label + ": " + event.event);
      break;
    case Kind::kReady:
      shell::write_line("Other event: Ready");
      break;
    case Kind::kExit:
      // A code of 3 is logged as "Other event: Exit(3)", a missing code as "Other event: Exit".
      shell::write_line("Other event: Exit" +
                        (event.code ? "(" + std::to_string(*event.code) + ")" : std::string()));
      break;
    case Kind::kOther:
      shell::write_line("Other event: " + event.event);
      break;
  }
}

shell::AppBuilder make_builder() {
  shell::AppBuilder builder;
  builder.plugin(plugins::make_deep_link_plugin())
      .plugin(plugins::make_updater_plugin())
      .plugin(plugins::make_fs_plugin())
      .plugin(plugins::make_dialog_plugin())
      .plugin(plugins::make_shell_plugin())
      .plugin(plugins::make_core_plugin())
      .invoke_handler(commands::dispatch_command)
      .bulk_handler(commands::handle_bulk_request)
      .setup(commands::handle_startup_arguments);
  return builder;
}

int run_with(RunOptions options) {
  // Steps 1 to 4: builder, plugins, command handler, start-up hook.
  shell::AppBuilder builder = make_builder();
  builder.command_line(options.command_line);
  // Starts at 1 because entry 0 is the program path.
  for (std::size_t i = 1; i < options.command_line.size(); ++i) {
    // WebDriver may drive the view only when asked for on the command line.
    if (options.command_line[i] == "--automation") builder.automation(true);
  }
  if (options.platform_factory) builder.platform_factory(options.platform_factory);
  // The scripts are produced here, by calling the function at once, while the platform factory
  // above is handed over uncalled.
  if (options.init_scripts) builder.init_scripts(options.init_scripts());

  // Step 5: the context, on its own thread with an 8 MiB stack.
  shell::AppContext context;
  std::string error;
  bool thread_failed = false;
  const auto body = options.context_body ? options.context_body : context_thread_body;
  if (!create_on_context_thread(body, &context, &error, &thread_failed)) {
    shell::write_error_line(
        thread_failed ? "unable to create thread with 8MiB stack"
                      : "the generated application context failed during its creation: " + error);
    return kStartFailureExitCode;
  }

  // Step 6: build.
  std::unique_ptr<shell::App> app;
  try {
    app = builder.build(std::move(context));
  } catch (const std::exception& e) {
    shell::write_error_line(std::string("error while building the VantirPDF application: ") +
                            e.what());
    return kStartFailureExitCode;
  }

  // Step 7: the event loop, to the end of the program.
  const int code = app->run(on_run_event);
  std::fflush(stdout);
  // Releasing the pointer skips the App destructor; the object then lives until the process ends.
  if (options.leave_app_at_exit) (void)app.release();
  return code;
}

void run() {
  RunOptions options;
  options.command_line = process_arguments();
  run(std::move(options));
}

void run(RunOptions options) {
  (void)plugins::current_executable();  // remembered before an update replaces it
  // Copied first because `options` is moved into run_with, and a restart needs the same arguments
  // again.
  const std::vector<std::string> options_args = options.command_line;
  const int code = run_with(std::move(options));
  if (plugins::restart_requested()) {
    std::vector<std::string> args = options_args;
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, so `args` must stay unchanged until execv. The
    // null entry ends the list, as execv requires.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string exe = plugins::current_executable();
    // execv drops output still held in the stdio buffer. It returns only on failure, and the
    // process then ends with the event loop's code.
    std::fflush(stdout);
    ::execv(exe.c_str(), argv.data());
    shell::write_error_line("failed to restart " + exe);
  }
  std::exit(code);
}

void program_entry(int argc, char** argv) {
  (void)reap_inherited_children();
  process_arguments().assign(argv, argv + argc);
  run();
}

}  // namespace vantir
