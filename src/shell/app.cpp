/*
 * Collects an application's parts in a builder, moves them into one shared state and runs the
 * platform's event loop on it. build() comes before run(): it checks the configuration, starts the
 * platform and initialises the plugins; run() then creates the window and blocks until the loop
 * ends. Scripts for the page pass through the main-thread queue stamped with a page number, which
 * a page load raises so that older ones lapse. The stopped flag, set when the loop ends or the App
 * is destroyed, wakes threads that wait for the main thread.
 */
#include "shell/app.h"

#include <cstdlib>

#include "shell/app_state.h"
#include "shell/worker_pool.h"

namespace vantir::shell {

using detail::AppState;
using nlohmann::json;

std::string own_origin(const PlatformOptions& options) { return options.scheme + "://localhost"; }

// An XDG_DATA_HOME that is not an absolute path counts as unset, and an unset or empty HOME gives
// way to /tmp. With XDG_DATA_HOME=data, HOME=/home/u and identifier "app" the result is
// /home/u/.local/share/app.
std::string website_data_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/" + identifier;
}

// ---- AppHandle ----

namespace {

// Evaluates `script` in the page numbered `page`, or nowhere when another
// page has been loaded meanwhile (its callback ids would reach strangers).
void post_page_script(const std::shared_ptr<AppState>& state, std::uint64_t page,
                      std::string script) {
  // The platform runs its posted tasks only while the state that owns it lives.
  AppState* raw = state.get();
  raw->platform->post_to_main([raw, page, script = std::move(script)] {
    // Compared when the task runs, not when it is posted, because a page load may be handled in
    // between: a script stamped 4 does nothing once the page is 5.
    if (raw->page == page) raw->platform->evaluate_script(script);
  });
}

}  // namespace

// Queues one script per listener and does not wait, so an empty result means queued, not received.
// An event without listeners gives the same result.
std::optional<std::string> AppHandle::emit(std::string_view event, const json& payload) const {
  if (!state_) return "the application does not exist";
  if (state_->stopped) return "the application is no longer running";
  const std::string name(event);
  // Read before the listeners: if a page load follows this read, the scripts carry the old number
  // and are dropped instead of reaching the new page.
  const std::uint64_t page = state_->page;
  for (const Listener& l : state_->events.listeners(name)) {
    post_page_script(state_, page, event_delivery_script(l.handler, name, l.event_id, payload));
  }
  return std::nullopt;
}

// Stamps the message with the page loaded at the time of the call. A sender that can outlive its
// page should keep the number from its start and pass it to the overload below.
void AppHandle::send_channel_message(std::int64_t channel_id, std::uint64_t index,
                                     const json& message) const {
  if (state_) send_channel_message(channel_id, index, message, state_->page);
}

void AppHandle::send_channel_message(std::int64_t channel_id, std::uint64_t index,
                                     const json& message, std::uint64_t page) const {
  if (!state_ || state_->stopped) return;
  post_page_script(state_, page, channel_message_script(channel_id, index, message));
}

void AppHandle::end_channel(std::int64_t channel_id, std::uint64_t index) const {
  if (state_) end_channel(channel_id, index, state_->page);
}

void AppHandle::end_channel(std::int64_t channel_id, std::uint64_t index,
                            std::uint64_t page) const {
  if (!state_ || state_->stopped) return;
  post_page_script(state_, page, channel_end_script(channel_id, index));
}

std::uint64_t AppHandle::page() const { return state_ ? state_->page.load() : 0; }

ResourceTable& AppHandle::resources() const { return state_->resources; }

// Needs a non-empty handle. When the loop has ended before the task could run, the result is a
// default WindowState.
WindowState AppHandle::window_state() const {
  WindowState window;
  Platform* platform = state_->platform.get();
  run_on_main_and_wait([&] { window = platform->window_state(); });
  return window;
}

void AppHandle::toggle_maximize() const {
  Platform* platform = state_->platform.get();
  run_on_main_and_wait([platform] { platform->toggle_maximize(); });
}

void AppHandle::exit(int code) const {
  if (state_) state_->platform->request_exit(code);
}

bool AppHandle::on_main_thread() const {
  return state_ && std::this_thread::get_id() == state_->main_thread;
}

// On the main thread the task runs inside this call, ahead of tasks already queued there.
void AppHandle::run_on_main(std::function<void()> task) const {
  if (!state_) return;
  if (on_main_thread()) {
    task();
    return;
  }
  state_->platform->post_to_main(std::move(task));
}

bool AppHandle::run_on_main_and_wait(const std::function<void()>& task) const {
  if (!state_) return false;
  // Waiting here on the main thread would block the very loop that has to run the task.
  if (on_main_thread()) {
    task();
    return true;
  }
  struct Waiter {
    bool done = false;
  };
  // Shared with the posted task, which may still run after this call has given up because the
  // application stopped.
  auto waiter = std::make_shared<Waiter>();
  auto state = state_;
  state_->platform->post_to_main([state, waiter, task] {
    task();
    {
      // Set under the mutex the waiter holds while testing it; otherwise the notification could
      // fall between its test and its sleep and be lost.
      std::lock_guard lock(state->wait_mutex);
      waiter->done = true;
    }
    state->wait_cv.notify_all();
  });
  std::unique_lock lock(state_->wait_mutex);
  state_->wait_cv.wait(lock, [&] { return waiter->done || state_->stopped.load(); });
  return waiter->done;
}

std::optional<RgbaImage> AppHandle::decode_image(const std::string& bytes) const {
  return state_->platform->decode_image(bytes);
}

PlatformServices& AppHandle::services() const { return state_->platform->services(); }
const AppContext& AppHandle::context() const { return state_->context; }
const std::vector<std::string>& AppHandle::command_line() const { return state_->command_line; }
EventRegistry& AppHandle::events() const { return state_->events; }

// ---- AppBuilder ----

struct AppBuilder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup_hook;
  BulkHandler bulk_handler;
  std::function<std::unique_ptr<Platform>()> platform_factory;
  Executor executor;
  std::vector<std::string> command_line;
  // Unset selects injected_scripts(); a list that is set but empty injects nothing.
  std::optional<std::vector<std::string>> init_scripts;
  bool automation = false;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
// Defaulted here, where Parts is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_->setup_hook = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::bulk_handler(BulkHandler handler) {
  parts_->bulk_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::platform_factory(std::function<std::unique_ptr<Platform>()> factory) {
  parts_->platform_factory = std::move(factory);
  return *this;
}
AppBuilder& AppBuilder::executor(Executor executor) {
  parts_->executor = std::move(executor);
  return *this;
}
AppBuilder& AppBuilder::command_line(std::vector<std::string> args) {
  parts_->command_line = std::move(args);
  return *this;
}
AppBuilder& AppBuilder::automation(bool enabled) {
  parts_->automation = enabled;
  return *this;
}
AppBuilder& AppBuilder::init_scripts(std::vector<std::string> scripts) {
  parts_->init_scripts = std::move(scripts);
  return *this;
}

// Moves the handlers and plugins out of the builder, so a builder serves for one build.
std::unique_ptr<App> AppBuilder::build(AppContext context) {
  auto state = std::make_shared<AppState>();
  // Set before the plugins initialise, so that main-thread tasks they start from this thread run
  // at once instead of waiting for a loop that is not running yet.
  state->main_thread = std::this_thread::get_id();
  state->origin = own_origin();
  state->context = std::move(context);
  state->command_handler = std::move(parts_->command_handler);
  state->setup_hook = std::move(parts_->setup_hook);
  state->bulk_handler = std::move(parts_->bulk_handler);
  state->command_line = std::move(parts_->command_line);
  state->automation = parts_->automation;

  const auto& windows = state->context.config.windows;
  std::size_t created = 0;
  for (const auto& w : windows) created += w.create ? 1 : 0;
  // run() dereferences the one window it finds, so none is refused here, and so are two or more.
  if (created != 1) {
    throw BuildError("the configuration must create exactly one window, it creates " +
                     std::to_string(created));
  }

  state->platform = parts_->platform_factory ? parts_->platform_factory() : make_platform();
  if (!state->platform) throw BuildError("no platform backend");
  std::string error;
  if (!state->platform->init(&error)) {
    throw BuildError(error.empty() ? "cannot connect to a display" : error);
  }
  state->init_scripts =
      parts_->init_scripts ? std::move(*parts_->init_scripts) : injected_scripts();

  if (parts_->executor) {
    state->executor = std::move(parts_->executor);
  } else {
    state->pool = std::make_unique<WorkerPool>(3);
    WorkerPool* pool = state->pool.get();
    // Holds a bare pointer to the pool, which is why ~App replaces this executor once the pool is
    // gone.
    state->executor = [pool](std::function<void()> task) { pool->submit(std::move(task)); };
  }

  auto app = std::unique_ptr<App>(new App());
  // Assigned before the plugins run: if one throws, ~App still marks the state stopped and joins
  // the workers.
  app->state_ = state;
  AppHandle handle(state);
  state->plugins = std::move(parts_->plugins);
  for (auto& plugin : state->plugins) {
    try {
      plugin->initialize(handle, state->context.config.plugin_config(plugin->name()));
    } catch (const std::exception& e) {
      throw BuildError("plugin " + std::string(plugin->name()) +
                       " failed to initialize: " + e.what());
    }
  }
  return app;
}

// ---- App ----

App::~App() {
  if (!state_) return;
  {
    // Repeats what run() does at its end, for an App that was built but never run.
    std::lock_guard lock(state_->wait_mutex);
    state_->stopped = true;
  }
  // Must precede the join: a worker blocked in run_on_main_and_wait would otherwise never finish.
  state_->wait_cv.notify_all();
  // Join the workers here: a task's last reference must never destroy the
  // state (and with it the pool) on a worker thread.
  state_->pool.reset();
  state_->executor = [](std::function<void()>) {};
}

AppHandle App::handle() const { return AppHandle(state_); }

void App::handle_page_load() {
  // What was sent to the page before and is still queued stays undelivered;
  // its listeners and resources (open files, watches) go with it.
  ++state_->page;
  state_->events.clear();
  state_->resources.close_all();
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : state_->plugins) names.emplace_back(p->name());
  return names;
}

int App::run(RunEventCallback on_run_event) {
  auto state = state_;
  // The loop's thread counts as the main one, even if build() ran on another.
  state->main_thread = std::this_thread::get_id();
  const WindowConfig* window = nullptr;
  for (const auto& w : state->context.config.windows) {
    if (w.create) window = &w;
  }
  WindowSpec spec;
  spec.label = window->label;
  spec.title = window->title;
  spec.url = window->url;
  spec.width = window->width;
  spec.height = window->height;
  spec.center = window->center;
  spec.maximized = window->maximized;
  spec.drag_drop_enabled = window->drag_drop_enabled;
  spec.icon_rgba = state->context.default_window_icon.rgba;

  PlatformOptions options;
  options.data_dir = website_data_dir(state->context.config.identifier);
  options.init_scripts = state->init_scripts;
  options.automation = state->automation;
  state->origin = own_origin(options);

  ShellCallbacks callbacks;
  // Captures the App itself, so it must stay alive while the platform can still call back.
  callbacks.on_ipc = [this](std::string_view origin, std::string_view message, ReplyFn reply) {
    handle_ipc(origin, message, std::move(reply));
  };
  callbacks.on_scheme_request = [this](const SchemeRequest& request) {
    return handle_scheme_request(request);
  };
  callbacks.on_run_event = [state, on_run_event](const RunEvent& event) {
    if (!on_run_event) return;
    AppHandle handle(state);
    on_run_event(handle, event);
  };
  // A new page registers its listeners anew; the old page's callback ids
  // lead nowhere.
  callbacks.on_page_load = [this] { handle_page_load(); };
  callbacks.on_ready = [state] {
    // However often the platform reports ready, the hook completes once; if it throws, call_once
    // leaves the flag open for a later attempt.
    std::call_once(state->setup_once, [&] {
      if (!state->setup_hook) return;
      AppHandle handle(state);
      state->setup_hook(handle);
    });
  };
  state->platform->create_window(spec, options, std::move(callbacks));
  const int code = state->platform->run();
  {
    std::lock_guard lock(state->wait_mutex);
    // From here posted tasks may never run, so waiting threads are released and get false unless
    // their task was already done.
    state->stopped = true;
  }
  state->wait_cv.notify_all();
  return code;
}

}  // namespace vantir::shell
