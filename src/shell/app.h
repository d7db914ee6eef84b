// The window shell's application: a builder that takes the plugins, the
// handler of the program's own commands and the start-up hook; the built
// application that owns the platform backend, routes the page's IPC and runs
// the event loop; and the handle that commands, plugins and delivery threads
// use to emit events and end the program.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/acl.h"
#include "shell/app_context.h"
#include "shell/events.h"
#include "shell/platform.h"
#include "shell/resources.h"

namespace vantir::shell {

class AppHandle;
class App;

// A call of one of the program's own commands.
struct CommandCall {
  std::string name;
  const nlohmann::json& args;  // the argument record (an object)
  AppHandle& app;              // `appHandle`: never sent by the page
  ReplyFn reply;               // called exactly once by a handler that takes the call
};

// Returns false when the name is not one of its commands (the shell then
// answers "Command <name> not found").
using CommandHandler = std::function<bool(CommandCall&)>;
using SetupHook = std::function<void(AppHandle&)>;
// Requests under "/ipc/" of the shell's own scheme (bulk byte transfers).
using BulkHandler = std::function<SchemeResponse(const SchemeRequest&, AppHandle&)>;
// Runs a task on a worker; tests pass an inline executor.
using Executor = std::function<void(std::function<void()>)>;

// A call of a plugin command, as the plugin receives it.
struct PluginCall {
  std::string key;      // "plugin:dialog|confirm"
  std::string command;  // "confirm"
  const nlohmann::json& args;
  AppHandle& app;
  std::string window_label;
  // The scopes the capability gives this call (file-system commands stay
  // within them).
  ResolvedScope scope;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plugin's name in command keys and in the configuration's plugin section.
  virtual std::string_view name() const = 0;
  // True for the plugin names of command keys this plugin answers.
  virtual bool answers(std::string_view plugin_name) const { return plugin_name == name(); }
  // Called once while the application is built, in registration order, with
  // the plugin's configuration entry (null when there is none). Throws to
  // fail the build.
  virtual void initialize(AppHandle& app, const nlohmann::json& config) {
    (void)app;
    (void)config;
  }
  // Runs on a worker thread. Nothing when the plugin has no such command.
  virtual std::optional<IpcReply> handle(const PluginCall& call) = 0;
};

using RunEventCallback = std::function<void(AppHandle&, const RunEvent&)>;

// Building failed (no display, a plugin refused its configuration, ...).
class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
struct AppState;
}

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

  // Sends a named event with a JSON payload to every listener of the page.
  // Callable from any thread; the error text when it cannot be delivered.
  std::optional<std::string> emit(std::string_view event, const nlohmann::json& payload) const;
  // One message of an ordered channel (see PROTOCOL.md), any thread. Only
  // the page `page` (see page()) receives it; once another page is loaded
  // the message is dropped.
  void send_channel_message(std::int64_t channel_id, std::uint64_t index,
                            const nlohmann::json& message) const;
  void send_channel_message(std::int64_t channel_id, std::uint64_t index,
                            const nlohmann::json& message, std::uint64_t page) const;
  void end_channel(std::int64_t channel_id, std::uint64_t index) const;
  void end_channel(std::int64_t channel_id, std::uint64_t index, std::uint64_t page) const;
  // The number of the page now loaded in the window.
  std::uint64_t page() const;
  // What the page's commands keep open; closed when the page goes.
  ResourceTable& resources() const;
  // The window's state, read on the main thread (any thread may ask).
  WindowState window_state() const;
  void toggle_maximize() const;
  std::optional<RgbaImage> decode_image(const std::string& bytes) const;
  // Ends the event loop with `code`.
  void exit(int code) const;
  // Runs `task` on the main thread (posted, or at once when already there).
  void run_on_main(std::function<void()> task) const;
  // Runs `task` on the main thread and waits for it; false when the loop had
  // already ended and the task could not run.
  bool run_on_main_and_wait(const std::function<void()>& task) const;
  bool on_main_thread() const;
  PlatformServices& services() const;
  const AppContext& context() const;
  // The program's command-line arguments, the program path first.
  const std::vector<std::string>& command_line() const;
  EventRegistry& events() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::AppState> state_;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& bulk_handler(BulkHandler handler);
  // Defaults: make_platform(), a worker pool of three threads.
  AppBuilder& platform_factory(std::function<std::unique_ptr<Platform>()> factory);
  AppBuilder& executor(Executor executor);
  AppBuilder& command_line(std::vector<std::string> args);
  AppBuilder& automation(bool enabled);
  // The page scripts to inject, in order (default: the backend's own).
  AppBuilder& init_scripts(std::vector<std::string> scripts);

  // Connects to the display and initialises the plugins in registration
  // order. Throws BuildError.
  std::unique_ptr<App> build(AppContext context);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  ~App();
  // Creates the configured window, runs the event loop on this thread and
  // returns the loop's exit code. The start-up hook runs once, when the loop
  // is ready and the window exists.
  int run(RunEventCallback on_run_event);
  AppHandle handle() const;

  // Entry points of the backend's callbacks (public for tests and the fuzzer).
  void handle_ipc(std::string_view origin, std::string_view message, ReplyFn reply);
  SchemeResponse handle_scheme_request(const SchemeRequest& request);
  // A new page was committed in the window (load, reload, navigation).
  void handle_page_load();
  // Names of the registered plugins, in initialisation order.
  std::vector<std::string> plugin_names() const;

 private:
  friend class AppBuilder;
  App() = default;
  std::shared_ptr<detail::AppState> state_;
};

// The own origin of the shell's pages: "vantir-app://localhost".
std::string own_origin(const PlatformOptions& options = {});

// The website-data folder: $XDG_DATA_HOME/<identifier>, else
// $HOME/.local/share/<identifier>.
std::string website_data_dir(const std::string& identifier);

}  // namespace vantir::shell
