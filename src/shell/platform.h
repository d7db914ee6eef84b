// The narrow interface between the window shell and the platform backend.
//
// Everything above this line of the program (builder, plugins, dispatcher,
// commands, start-up hand-off) is platform-neutral C++; a backend (today
// src/shell/gtk/, GTK 3 + WebKitGTK 4.1) implements `Platform` and is the only
// code that includes toolkit headers. A second backend (Windows) would
// implement the same class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantir::shell {

// One window as the configuration describes it.
struct WindowSpec {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // an application path inside the bundle
  int width = 800;
  int height = 600;
  bool center = true;
  bool maximized = true;
  bool drag_drop_enabled = false;           // false: the page receives drops itself
  const std::uint8_t* icon_rgba = nullptr;  // 32 x 32 RGBA, may be null
};

// An answer of our own origin's scheme handler (assets and the bulk IPC route).
struct SchemeResponse {
  int status = 200;
  std::string mime_type;
  std::string body;  // bytes
  std::vector<std::pair<std::string, std::string>> headers;
};

// A request to our own origin (GET for assets, POST for the bulk IPC route).
struct SchemeRequest {
  std::string method;
  std::string path;   // percent-decoded path, always starting with "/"
  std::string query;  // raw query text without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;                                          // bytes
};

// The reply of one IPC message: `ok` with a JSON value text, or an error text.
struct IpcReply {
  bool ok = true;
  std::string value_json = "null";  // when ok
  std::string error;                // when !ok: the plain error text
};

using ReplyFn = std::function<void(IpcReply)>;

// A display as the window system reports it, in physical pixels.
struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  // The part not taken by panels.
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale_factor = 1;
};

// The window's state for the page's window getters. Positions and sizes are
// physical pixels; "inner" is the web view's area, "outer" the frame's.
struct WindowState {
  std::string title;
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;
  double scale_factor = 1;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  std::optional<std::string> theme;  // "light" or "dark", when known
  std::vector<MonitorInfo> monitors;
  std::optional<std::size_t> current_monitor;  // index into `monitors`
  std::optional<std::size_t> primary_monitor;
  int cursor_x = 0, cursor_y = 0;  // on the screen
};

// Decoded pixels: width x height, 4 bytes (RGBA) per pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

// One event of the event loop, as the backend reports it.
struct RunEvent {
  enum class Kind {
    kReady,          // the loop runs and the window exists (just before on_ready)
    kExitRequested,  // `code`, or none when the last window closed
    kWindowEvent,    // `label` and `event`, e.g. "CloseRequested", "Resized(1280x800)"
    kExit,           // the loop ends with `code`
    kOther,          // `event` as text
  };
  Kind kind = Kind::kOther;
  std::optional<int> code;
  std::string label;
  std::string event;
};

// Callbacks from the backend into the shell. All are called on the main thread.
struct ShellCallbacks {
  // A script message from a page. `origin` is the sending frame's origin as the
  // web view reports it; the shell refuses anything that is not its own.
  std::function<void(std::string_view origin, std::string_view message_json, ReplyFn reply)> on_ipc;
  // Every request of the shell's own scheme (assets and /ipc/...).
  std::function<SchemeResponse(const SchemeRequest&)> on_scheme_request;
  // Run events, for the run-event log.
  std::function<void(const RunEvent&)> on_run_event;
  // A new document was committed in the main view (first load, reload,
  // navigation): listeners of the page before it are gone.
  std::function<void()> on_page_load;
  // Called once, after the windows exist and the loop is ready.
  std::function<void()> on_ready;
};

struct SaveDialogRequest {
  std::string default_filename;
  std::string filter_name;
  std::string extension;  // without the dot
};

// Services that need a desktop session. Kept apart from `Platform` so tests
// can substitute a scripted fake (the save dialog cannot be driven through
// WebDriver).
class PlatformServices {
 public:
  virtual ~PlatformServices() = default;
  // The chosen path, or nullopt when cancelled. Runs a modal dialog on the
  // main thread.
  virtual std::optional<std::string> save_dialog(const SaveDialogRequest& request) = 0;
  // A yes/no question; the answer.
  virtual bool confirm_dialog(const std::string& message) = 0;
  // A message box that returns at once.
  virtual void message_dialog(const std::string& message) = 0;
  // Hands `url` as one argument to the system's default handler without a
  // shell. Returns an error text on failure.
  virtual std::optional<std::string> open_uri(const std::string& url) = 0;
};

struct PlatformOptions {
  std::string scheme = "vantir-app";      // the shell's own origin: <scheme>://localhost/
  std::string data_dir;                   // persistent website data (local storage, IndexedDB)
  std::vector<std::string> init_scripts;  // injected, in order, before the page's own code
  bool automation = false;                // WebDriver may control the view (tests only)
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Connects to the display. False with a description when there is none.
  virtual bool init(std::string* error) = 0;
  // Creates the one window with its web view (before on_ready is called).
  virtual void create_window(const WindowSpec& spec, const PlatformOptions& options,
                             ShellCallbacks callbacks) = 0;
  // Runs the event loop on the calling (main) thread until exit; returns the exit code.
  virtual int run() = 0;
  // Ends the loop with `code`. Callable from any thread.
  virtual void request_exit(int code) = 0;
  // Runs `task` on the main thread. Callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Evaluates a script in the main window's page (event and channel delivery).
  // Main thread only.
  virtual void evaluate_script(const std::string& script) = 0;
  virtual PlatformServices& services() = 0;
  // The window's state. Main thread only.
  virtual WindowState window_state() = 0;
  // Maximizes the window, or restores a maximized one. Main thread only.
  virtual void toggle_maximize() = 0;
  // Decodes an image file (PNG, JPEG, ICO, ...); nothing when it is not one.
  // Any thread.
  virtual std::optional<RgbaImage> decode_image(const std::string& bytes) = 0;
};

// The backend of this build (GTK on Linux).
std::unique_ptr<Platform> make_platform();

// The page-side scripts of this backend, embedded at build time, in injection
// order: its transport (transport-webkit.js), the bridge (bridge.js), the
// dialogs plugin's script (alert/confirm) and the shell plugin's script
// (target="_blank" links). Pass them as PlatformOptions::init_scripts.
std::vector<std::string> injected_scripts();

}  // namespace vantir::shell
