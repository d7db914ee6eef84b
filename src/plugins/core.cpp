// The core commands that the capability's core defaults grant, beside the
// event commands the router answers itself: the window and web-view getters
// (one window "main", one web view in it), the application's names and
// version, path helpers, images and the closing of resources. The program has
// no menu and no tray icon, so their commands are answered with a refusal
// that says so.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugins/fs_scope.h"
#include "plugins/plugins.h"
#include "shell/args.h"

namespace vantir::plugins {

using nlohmann::json;
using shell::IpcReply;

namespace {

// The one label the window commands accept, and the one reported for both the window and its web
// view.
constexpr std::string_view kWindowLabel = "main";
// The largest image file the image commands read (the page's own file limit).
constexpr std::uintmax_t kMaxImageFile = 52'428'800;

json position(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// A monitor without a name gets null rather than an empty string, so the page can tell that the
// name is missing.
json monitor_record(const shell::MonitorInfo& m) {
  return {
      {"name", m.name.empty() ? json() : json(m.name)},
      {"size", size(m.width, m.height)},
      {"position", position(m.x, m.y)},
      {"workArea",
       {{"position", position(m.work_x, m.work_y)}, {"size", size(m.work_width, m.work_height)}}},
      {"scaleFactor", m.scale_factor}};
}

// The index counts into the monitor list of the same snapshot `w`. A missing index, or one past
// the end of the list, gives null instead of a record.
json monitor_at(const shell::WindowState& w, std::optional<std::size_t> index) {
  if (!index || *index >= w.monitors.size()) return nullptr;
  return monitor_record(w.monitors[*index]);
}

// Window commands name their window by `label`; there is only "main".
std::optional<IpcReply> refuse_other_window(const json& args, std::string_view key) {
  // An empty result means "carry on". Arguments that are no object, a missing label and a null
  // label all stand for the main window; another value, including one that is not a string, is
  // refused with its JSON text in the message.
  if (!args.is_object()) return std::nullopt;
  auto label = args.find(key);
  if (label == args.end() || label->is_null()) return std::nullopt;
  if (label->is_string() && *label == kWindowLabel) return std::nullopt;
  return shell::error_reply("window not found: " + shell::to_json_text(*label));
}

// Returns nothing for a command outside the list, so the membership test must come first: the last
// line answers whatever is left as is_always_on_top. A new command therefore needs both a list
// entry and a branch of its own, or it would be answered with that flag.
std::optional<IpcReply> window_command(const std::string& command, const json& args,
                                       shell::AppHandle& app) {
  static const std::vector<std::string> kCommands = {
      "get_all_windows",    "scale_factor",
      "inner_position",     "outer_position",
      "inner_size",         "outer_size",
      "is_fullscreen",      "is_minimized",
      "is_maximized",       "is_focused",
      "is_decorated",       "is_resizable",
      "is_maximizable",     "is_minimizable",
      "is_closable",        "is_visible",
      "is_enabled",         "title",
      "current_monitor",    "primary_monitor",
      "monitor_from_point", "available_monitors",
      "cursor_position",    "theme",
      "is_always_on_top",   "internal_toggle_maximize"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
    return std::nullopt;
  }
  // Answered before the label test, so a label sent along has no effect here.
  if (command == "get_all_windows") return shell::value_reply(json::array({kWindowLabel}));
  if (auto refused = refuse_other_window(args, "label")) return refused;
  if (command == "internal_toggle_maximize") {
    // The reply is null whether or not the window was toggled, so the page cannot learn from it
    // that a window of fixed size was left alone.
    if (app.window_state().resizable) app.toggle_maximize();
    return shell::value_reply(nullptr);
  }
  if (command == "monitor_from_point") {
    shell::CommandArgs a(command, args);
    const json& x = a.value("x");
    const json& y = a.value("y");
    // When both coordinates are wrong the message names "x"; "y" is named only if "x" is a number.
    if (!x.is_number() || !y.is_number()) {
      return shell::error_reply(
          shell::invalid_args_text(command, x.is_number() ? "y" : "x", "a number is expected"));
    }
    const shell::WindowState w = app.window_state();
    const double px = x.get<double>(), py = y.get<double>();
    for (const auto& m : w.monitors) {
      // The left and top edges belong to a monitor, the right and bottom edges do not. With one
      // monitor 1920 wide at x 0 and its neighbour at x 1920, the point 1920 matches only the
      // neighbour. A point outside every monitor gives null.
      if (px >= m.x && px < m.x + m.width && py >= m.y && py < m.y + m.height) {
        return shell::value_reply(monitor_record(m));
      }
    }
    return shell::value_reply(nullptr);
  }
  // One snapshot serves the getters below, so the values within a reply, such as x and y, come
  // from the same moment.
  const shell::WindowState w = app.window_state();
  if (command == "scale_factor") return shell::value_reply(w.scale_factor);
  if (command == "inner_position") return shell::value_reply(position(w.inner_x, w.inner_y));
  if (command == "outer_position") return shell::value_reply(position(w.outer_x, w.outer_y));
  if (command == "inner_size") return shell::value_reply(size(w.inner_width, w.inner_height));
  if (command == "outer_size") return shell::value_reply(size(w.outer_width, w.outer_height));
  if (command == "is_fullscreen") return shell::value_reply(w.fullscreen);
  if (command == "is_minimized") return shell::value_reply(w.minimized);
  if (command == "is_maximized") return shell::value_reply(w.maximized);
  if (command == "is_focused") return shell::value_reply(w.focused);
  if (command == "is_decorated") return shell::value_reply(w.decorated);
  // There is no separate flag for maximizing: a window that can be resized counts as one that can
  // be maximized, the same condition internal_toggle_maximize uses.
  if (command == "is_resizable" || command == "is_maximizable") {
    return shell::value_reply(w.resizable);
  }
  // These three are constants and do not depend on the window's state.
  if (command == "is_minimizable" || command == "is_closable" || command == "is_enabled") {
    return shell::value_reply(true);
  }
  if (command == "is_visible") return shell::value_reply(w.visible);
  if (command == "title") return shell::value_reply(w.title);
  if (command == "current_monitor") return shell::value_reply(monitor_at(w, w.current_monitor));
  if (command == "primary_monitor") return shell::value_reply(monitor_at(w, w.primary_monitor));
  if (command == "available_monitors") {
    json all = json::array();
    for (const auto& m : w.monitors) all.push_back(monitor_record(m));
    return shell::value_reply(all);
  }
  if (command == "cursor_position") return shell::value_reply(position(w.cursor_x, w.cursor_y));
  if (command == "theme") return shell::value_reply(w.theme ? json(*w.theme) : json());
  return shell::value_reply(w.always_on_top);  // is_always_on_top
}

std::optional<IpcReply> webview_command(const std::string& command, const json& args,
                                        shell::AppHandle& app) {
  if (command == "get_all_webviews") {
    // The braces nest as an array holding one object, so the page gets a list with a single record
    // of two labels.
    return shell::value_reply(
        json::array({{{"windowLabel", kWindowLabel}, {"label", kWindowLabel}}}));
  }
  if (command == "webview_position" || command == "webview_size") {
    if (auto refused = refuse_other_window(args, "label")) return refused;
    // The web view has no geometry of its own here: its position and size are those of the
    // window's inner area.
    const shell::WindowState w = app.window_state();
    return shell::value_reply(command == "webview_size" ? size(w.inner_width, w.inner_height)
                                                        : position(w.inner_x, w.inner_y));
  }
  // This build carries no developer tools: the toggle changes nothing.
  if (command == "internal_toggle_devtools") return shell::value_reply(nullptr);
  return std::nullopt;
}

std::optional<IpcReply> app_command(const std::string& command, const json& args,
                                    shell::AppHandle& app) {
  const shell::AppContext& context = app.context();
  if (command == "version" || command == "shell_version") {
    return shell::value_reply(context.config.version.text());
  }
  if (command == "name") return shell::value_reply(context.config.product_name);
  if (command == "identifier") return shell::value_reply(context.config.identifier);
  // Started from the build, not from an installer's package.
  if (command == "bundle_type") return shell::value_reply(nullptr);
  if (command == "register_listener" || command == "remove_listener") {
    // Application-level events (a phone's back button) never occur here; the
    // page may still subscribe and unsubscribe.
    shell::CommandArgs a(command, args);
    (void)a.string("event");
    (void)a.integer("handler");
    return shell::value_reply(nullptr);
  }
  return std::nullopt;
}

// ---- Paths ----

namespace fs = std::filesystem;

// A lone "/" is kept because the loop stops at one character: "/a//" becomes "/a" and "///"
// becomes "/".
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Works on the text alone, without looking at the disk, so symbolic links are not followed:
// "/a/b/../c/" becomes "/a/c". An empty path becomes ".".
std::string normalized(const fs::path& path) {
  const std::string text = path.lexically_normal().string();
  return text.empty() ? "." : without_trailing_slash(text);
}

// The folder of a base-directory number as the page's path module numbers
// them (1 Audio ... 23 Template).
std::optional<std::string> base_directory(std::int64_t number, const std::string& identifier) {
  // Numbers 13 to 17 are absent here because those folders also need the identifier and are built
  // from the second table. A number in neither table gives nothing, which resolve_directory
  // reports as "unknown path".
  static const std::map<std::int64_t, std::string> kFolders = {
      {1, "AUDIO"},     {2, "CACHE"},    {3, "CONFIG"},   {4, "DATA"},   {5, "LOCALDATA"},
      {6, "DOCUMENT"},  {7, "DOWNLOAD"}, {8, "PICTURE"},  {9, "PUBLIC"}, {10, "VIDEO"},
      {11, "RESOURCE"}, {12, "TEMP"},    {18, "DESKTOP"}, {19, "EXE"},   {20, "FONT"},
      {21, "HOME"},     {22, "RUNTIME"}, {23, "TEMPLATE"}};
  // The application's own folders: the system folder followed by its identifier.
  static const std::map<std::int64_t, std::pair<std::string, std::string>> kAppFolders = {
      {13, {"CONFIG", ""}},
      {14, {"DATA", ""}},
      {15, {"LOCALDATA", ""}},
      {16, {"CACHE", ""}},
      {17, {"LOCALDATA", "/logs"}}};
  if (auto it = kFolders.find(number); it != kFolders.end()) return system_folder(it->second);
  if (auto it = kAppFolders.find(number); it != kAppFolders.end()) {
    auto folder = system_folder(it->second.first);
    if (!folder) return std::nullopt;
    // With the local data folder "/home/ann/.local/share" and the identifier "org.example.app",
    // number 17 gives "/home/ann/.local/share/org.example.app/logs". The folder is only named, not
    // created.
    return *folder + "/" + identifier + it->second.second;
  }
  return std::nullopt;
}

std::vector<std::string> string_list(const shell::CommandArgs& a, const std::string& command,
                                     const char* key) {
  const json& list = a.value(key);
  std::vector<std::string> out;
  // The loop stops at the first item that is no string, which leaves `out` shorter than the list
  // and leads to the throw. An empty list has equal sizes and is returned as it is.
  if (list.is_array()) {
    for (const auto& item : list) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    if (out.size() == list.size()) return out;
  }
  throw shell::InvalidArgs(shell::invalid_args_text(command, key, "a list of strings is expected"));
}

// Works in two groups: the commands down to is_absolute read their own arguments and return, while
// dirname, extname and basename share the trimmed `path` read after them. An unknown command also
// reaches that read before it is given up with an empty result.
std::optional<IpcReply> path_command(const std::string& command, const json& args,
                                     shell::AppHandle& app) {
  shell::CommandArgs a(command, args);
  if (command == "resolve_directory") {
    const std::int64_t directory = a.integer("directory");
    auto folder = base_directory(directory, app.context().config.identifier);
    if (!folder) return shell::error_reply("unknown path");
    std::string path = *folder;
    if (a.has("path") && !a.value("path").is_null()) {
      const std::string sub = a.string("path");
      if (!sub.empty()) path = (fs::path(path) / sub).string();
    }
    return shell::value_reply(normalized(path));
  }
  if (command == "resolve") {
    std::error_code error;
    fs::path path = fs::current_path(error);
    // An absolute part replaces what was collected before it: from "/work", the parts "a", "/b"
    // and "c" give "/b/c".
    for (const auto& part : string_list(a, command, "paths")) path /= part;
    return shell::value_reply(normalized(path));
  }
  if (command == "join") {
    // Starts empty instead of at the current folder, so relative parts give a relative result:
    // "a", ".." and "b" become "b", and an empty list becomes ".".
    fs::path path;
    for (const auto& part : string_list(a, command, "paths")) path /= part;
    return shell::value_reply(normalized(path));
  }
  if (command == "normalize") return shell::value_reply(normalized(a.string("path")));
  if (command == "is_absolute") return shell::value_reply(fs::path(a.string("path")).is_absolute());
  // The trailing slash has to go first, since std::filesystem sees an empty file name after it:
  // the dirname of "/a/b/" would be "/a/b" instead of "/a".
  const fs::path path = without_trailing_slash(a.string("path"));
  if (command == "dirname") {
    // Refuses "/", which has nothing below the root, and a bare "report.pdf", which has no parent
    // part. "/a" passes and gives "/".
    if (!path.has_relative_path() || !path.has_parent_path()) {
      return shell::error_reply("Couldn't get the parent directory");
    }
    return shell::value_reply(path.parent_path().string());
  }
  if (command == "extname") {
    const std::string ext = path.filename().extension().string();
    // The extension includes its dot, so a size below 2 covers both no extension and a name ending
    // in a dot. "archive.tar.gz" gives "gz"; ".profile" counts as having none.
    if (ext.size() < 2) return shell::error_reply("Couldn't get the extension of the file");
    return shell::value_reply(ext.substr(1));
  }
  if (command == "basename") {
    // For "/" the name is left empty, so the root is refused below together with "..".
    std::string name = path.has_relative_path() ? path.filename().string() : "";
    if (name.empty() || name == "..") return shell::error_reply("Couldn't get the basename");
    if (a.has("ext") && a.value("ext").is_string()) {
      const std::string ext = a.string("ext");
      // The ending is compared as given, dot included: "a.pdf" without ".pdf" is "a", but without
      // "pdf" it is "a.". A name equal to the ending is kept whole, so the result never becomes
      // empty.
      if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) {
        name.resize(name.size() - ext.size());
      }
    }
    return shell::value_reply(name);
  }
  return std::nullopt;
}

// ---- Images ----

class ImageResource : public shell::Resource {
 public:
  explicit ImageResource(shell::RgbaImage image) : image(std::move(image)) {}
  shell::RgbaImage image;
};

// Moves the pixels into the application's resource table and replies with what the table returns
// for them. The page passes that id back as "rid" to rgba and size, and to the close command of
// "resources" when it is done.
IpcReply keep_image(shell::AppHandle& app, shell::RgbaImage image) {
  return shell::value_reply(app.resources().add(std::make_shared<ImageResource>(std::move(image))));
}

IpcReply unknown_resource(std::int64_t rid) {
  return shell::error_reply("Unknown resource id " + std::to_string(rid));
}

std::optional<IpcReply> image_command(const std::string& command, const json& args,
                                      shell::AppHandle& app) {
  shell::CommandArgs a(command, args);
  if (command == "new") {
    std::vector<std::uint8_t> rgba = a.bytes("rgba");
    const std::int64_t width = a.integer("width");
    const std::int64_t height = a.integer("height");
    if (width < 0 || height < 0 || width > UINT32_MAX || height > UINT32_MAX ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 != rgba.size()) {
      return shell::error_reply("The image's bytes are not width x height RGBA pixels");
    }
    shell::RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                           std::string(rgba.begin(), rgba.end())};
    return keep_image(app, std::move(image));
  }
  if (command == "from_bytes" || command == "from_path") {
    std::string bytes;
    if (command == "from_bytes") {
      const auto data = a.bytes("bytes");
      bytes.assign(data.begin(), data.end());
    } else {
      // Read only where the file-system commands may read.
      const std::string requested = a.string("path");
      shell::ResolvedScope scope;
      const auto& globals = app.context().authority.global_scopes;
      // Without an "fs" entry among the global scopes, `scope` stays empty and confine_path
      // decides on that.
      if (auto fs_scope = globals.find("fs"); fs_scope != globals.end()) {
        scope.global = fs_scope->second;
      }
      const ScopeDecision decision = confine_path(requested, scope, PathUse::kExisting);
      // From here on the canonical path is used, because that is the path the decision was made
      // about. The requested text appears only in the error message.
      if (!decision.canonical) return shell::error_reply(decision.refusal);
      std::error_code error;
      // Tested before reading, so an oversized file is not loaded into memory; one of exactly
      // kMaxImageFile bytes still passes. If the size cannot be read, file_size returns the
      // largest possible value, which is refused as well.
      if (!fs::is_regular_file(*decision.canonical, error) ||
          fs::file_size(*decision.canonical, error) > kMaxImageFile) {
        return shell::error_reply("Not an image file: " + requested);
      }
      std::ifstream in(*decision.canonical, std::ios::binary);
      std::ostringstream content;
      // An empty file, or one that cannot be opened, leaves `bytes` empty, and decode_image then
      // decides about it like about other input.
      content << in.rdbuf();
      bytes = content.str();
    }
    auto image = app.decode_image(bytes);
    if (!image) return shell::error_reply("The bytes are not an image this system can decode");
    return keep_image(app, std::move(*image));
  }
  if (command == "rgba" || command == "size") {
    const std::int64_t rid = a.integer("rid");
    auto image = app.resources().get<ImageResource>(rid);
    if (!image) return unknown_resource(rid);
    if (command == "size") return shell::value_reply(size(image->image.width, image->image.height));
    const std::string& rgba = image->image.rgba;
    // The reply holds one number per byte, four per pixel: a 100 x 100 image gives 40,000 numbers.
    // The cast to unsigned matters where char is signed, since a byte of 255 would otherwise read
    // as -1.
    return shell::json_text_reply(shell::bytes_to_json_array(
        reinterpret_cast<const std::uint8_t*>(rgba.data()), rgba.size()));
  }
  return std::nullopt;
}

class CorePlugin : public shell::Plugin {
 public:
  std::string_view name() const override { return "core"; }
  // One plugin object serves eight plugin names. A name added here also needs a branch in handle,
  // or its commands end in the empty result.
  bool answers(std::string_view plugin) const override {
    return plugin == "window" || plugin == "webview" || plugin == "app" || plugin == "path" ||
           plugin == "image" || plugin == "resources" || plugin == "menu" || plugin == "tray";
  }

  std::optional<IpcReply> handle(const shell::PluginCall& call) override {
    // The plugin name is the text from index 7 up to the '|': with the '|' at index 13, six
    // characters are taken.
    const std::string plugin = call.key.substr(7, call.key.find('|') - 7);
    const std::string& command = call.command;
    if (plugin == "window") return window_command(command, call.args, call.app);
    if (plugin == "webview") return webview_command(command, call.args, call.app);
    if (plugin == "app") return app_command(command, call.args, call.app);
    if (plugin == "path") return path_command(command, call.args, call.app);
    if (plugin == "image") return image_command(command, call.args, call.app);
    // Closing names no resource type, so it is not limited to images. A false result from the
    // table is reported as an unknown id.
    if (plugin == "resources" && command == "close") {
      const std::int64_t rid = shell::CommandArgs(command, call.args).integer("rid");
      if (!call.app.resources().close(rid)) return unknown_resource(rid);
      return shell::value_reply(nullptr);
    }
    // Menu and tray commands get an error reply whatever the command is, so the page learns the
    // reason instead of falling through to the empty result below.
    if (plugin == "menu") return shell::error_reply("The program's window has no menu");
    if (plugin == "tray") return shell::error_reply("The program has no tray icon");
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_core_plugin() { return std::make_unique<CorePlugin>(); }

}  // namespace vantir::plugins
