// The core commands of the capability's core defaults: every command the
// capability grants is answered (none "not found"), every other one is
// refused by the capability; each core command's answer, from the window
// state of the one maximized window "main".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/scratch.h"
#include "support/test_app.h"

namespace vantir::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Walks manifest, permission and allowed command, and joins the manifest's name and the command
// into the key that `invoke` takes. A command allowed by several permissions gives one key, since
// the set drops repeats. Keys come from the catalogue whether or not the capability grants them,
// so the caller gets the refused ones too.
std::set<std::string> every_command_key(const shell::AppContext& context) {
  std::set<std::string> keys;
  for (const auto& [manifest_name, manifest] : context.catalogue) {
    for (const auto& [id, permission] : manifest.permissions) {
      for (const auto& command : permission.commands_allow) {
        keys.insert(shell::command_key(manifest_name, command));
      }
    }
  }
  return keys;
}

// Tries each catalogue key on one app and sorts it by the error text alone. Comparing the result
// with the authority's keys works in both directions: a refused grant is missing from `answered`,
// and an ungranted command that runs is one too many.
TEST(CoreCommands, TheCommandsAnsweredAreExactlyTheOnesGranted) {
  TestApp t;
  // The fake save dialog answers as if cancelled, so a command that reaches it has no path to
  // write to.
  t.platform->services_.save_answer = std::nullopt;
  const auto& context = t.handle.context();
  std::set<std::string> granted;
  for (const auto& [key, grants] : context.authority.allowed) granted.insert(key);
  std::set<std::string> answered;
  for (const std::string& key : every_command_key(context)) {
    // No arguments: a granted command answers (often that a key is missing),
    // a refused one never runs.
    const auto r = t.invoke(key, json::object());
    // Checked before the refusal, and fatal: a granted key without a handler would otherwise count
    // as answered, because its error is not the refusal text.
    ASSERT_NE(r.error, "Command " + key + " not found") << key;
    // Only this exact text counts as a refusal. Another failure, such as a missing argument, shows
    // that the command got past the capability check.
    if (!r.ok && r.error == "Command " + key + " not allowed by ACL") continue;
    answered.insert(key);
  }
  EXPECT_EQ(answered, granted);
  // Fixed points on both sides, because two empty sets would also compare equal above.
  EXPECT_TRUE(granted.contains("plugin:window|is_maximized"));
  EXPECT_FALSE(granted.contains("plugin:window|close"));
}

// The numbers differ on purpose where a mix-up could hide: the inner area starts 37 below the
// outer one and is 987 high, and 37 + 987 gives the outer height of 1024. Members not assigned
// here keep the defaults of the struct.
shell::WindowState maximized_window() {
  shell::WindowState w;
  w.title = "VantirPDF";
  w.inner_x = 0, w.inner_y = 37, w.inner_width = 1280, w.inner_height = 987;
  w.outer_x = 0, w.outer_y = 0, w.outer_width = 1280, w.outer_height = 1024;
  w.scale_factor = 1;
  w.maximized = true;
  w.focused = true;
  w.visible = true;
  w.theme = "light";
  // Each entry is name, position, size, work area position and size, then scale. The first has a
  // work area of 1000 within a height of 1024, so the two cannot be swapped unnoticed; the second
  // has an empty name, which the page must see as null.
  w.monitors = {{"left", 0, 0, 1280, 1024, 0, 0, 1280, 1000, 1},
                {"", 1280, 0, 1920, 1080, 1280, 0, 1920, 1080, 2}};
  // Indexes into `monitors`. Current and primary differ, so a command that reads the wrong one
  // answers with the wrong monitor.
  w.current_monitor = 0;
  w.primary_monitor = 1;
  w.cursor_x = 640, w.cursor_y = 500;
  return w;
}

TEST(CoreCommands, EachGrantedCoreCommandGivesItsAnswer) {
  TempDir home("vantir-core-home");
  SavedEnv env({"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
  // With XDG_DATA_HOME unset the data folder falls back to .local/share below HOME, which one of
  // the path cases expects. A value from the machine running the test would change that answer.
  env.unset_all();
  ::setenv("HOME", home.path().c_str(), 1);
  const std::string h = home.path().string();
  TestApp t;
  // Must be in place before the first window command, since the expected answers below are written
  // for this state.
  t.platform->window_state_ = maximized_window();
  const json left = {
      {"name", "left"},
      {"size", {{"width", 1280}, {"height", 1024}}},
      {"position", {{"x", 0}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1280}, {"height", 1000}}}}},
      {"scaleFactor", 1.0}};
  // The second monitor as the page sees it: its empty native name turns into null, not into an
  // empty string.
  const json right = {
      {"name", nullptr},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"position", {{"x", 1280}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 1280}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}}},
      {"scaleFactor", 2.0}};
  // Expected version, name and identifier are taken from the loaded configuration, so changing
  // them there needs no change here.
  const auto& config = t.handle.context().config;
  // The "RGBA" format of the fake platform: 2 x 1 pixels.
  const json two_pixels = {'R', 'G', 'B', 'A', 2, 1, 255, 0, 0, 255, 0, 0, 255, 128};
  const fs::path picture = home.path() / "Pictures/two.rgba";
  // An output stream does not create folders, and the temporary home has no Pictures folder yet.
  fs::create_directories(picture.parent_path());
  {
    // The stream lives in its own block so that it is flushed and closed before `from_path` reads
    // the file.
    std::ofstream out(picture, std::ios::binary);
    // The characters in `two_pixels` are stored as JSON numbers, so the same 14 elements (4
    // letters, 2 sizes, 2 x 1 x 4 pixel bytes) serve as the file here and as the `bytes` argument
    // later.
    for (int byte : two_pixels) out.put(static_cast<char>(byte));
  }
  const std::string no_menu = "The program's window has no menu";
  const std::string no_tray = "The program has no tray icon";
  const json main_label = {{"label", "main"}};

  struct Case {
    std::string key;
    json args;
    json value;         // expected value, when `error` is empty
    std::string error;  // expected error text
  };
  // Order matters for the events: `listen` expects id 1, the first in this app, and `unlisten`
  // then uses it. Arguments given as {} are null, and `outer_size` still answers for "main"
  // without a label. For points, x 1500.5 falls in the right monitor (1280 up to 3200), while -1
  // is in neither and gives null. For paths, "/tmp", "x", "../y/" makes /tmp/x/../y, hence
  // "/tmp/y"; `join` keeps a relative result relative.
  const std::vector<Case> cases = {
      {"plugin:window|get_all_windows", {}, {"main"}, ""},
      {"plugin:window|scale_factor", main_label, 1.0, ""},
      {"plugin:window|inner_position", main_label, {{"x", 0}, {"y", 37}}, ""},
      {"plugin:window|outer_position", main_label, {{"x", 0}, {"y", 0}}, ""},
      {"plugin:window|inner_size", main_label, {{"width", 1280}, {"height", 987}}, ""},
      {"plugin:window|outer_size", {}, {{"width", 1280}, {"height", 1024}}, ""},
      {"plugin:window|is_fullscreen", main_label, false, ""},
      {"plugin:window|is_minimized", main_label, false, ""},
      {"plugin:window|is_maximized", main_label, true, ""},
      {"plugin:window|is_focused", main_label, true, ""},
      {"plugin:window|is_decorated", main_label, true, ""},
      {"plugin:window|is_resizable", main_label, true, ""},
      {"plugin:window|is_maximizable", main_label, true, ""},
      {"plugin:window|is_minimizable", main_label, true, ""},
      {"plugin:window|is_closable", main_label, true, ""},
      {"plugin:window|is_visible", main_label, true, ""},
      {"plugin:window|is_enabled", main_label, true, ""},
      {"plugin:window|is_always_on_top", main_label, false, ""},
      {"plugin:window|title", main_label, "VantirPDF", ""},
      {"plugin:window|theme", main_label, "light", ""},
      {"plugin:window|current_monitor", main_label, left, ""},
      {"plugin:window|primary_monitor", main_label, right, ""},
      {"plugin:window|available_monitors", main_label, {left, right}, ""},
      {"plugin:window|monitor_from_point", {{"x", 1500.5}, {"y", 10}}, right, ""},
      {"plugin:window|monitor_from_point", {{"x", -1}, {"y", 10}}, nullptr, ""},
      {"plugin:window|monitor_from_point",
       {{"x", "a"}, {"y", 10}},
       {},
       "invalid args `x` for command `monitor_from_point`: a number is expected"},
      {"plugin:window|cursor_position", main_label, {{"x", 640}, {"y", 500}}, ""},
      {"plugin:window|is_maximized", {{"label", "other"}}, {}, "window not found: \"other\""},
      {"plugin:webview|get_all_webviews", {}, {{{"windowLabel", "main"}, {"label", "main"}}}, ""},
      {"plugin:webview|webview_position", main_label, {{"x", 0}, {"y", 37}}, ""},
      {"plugin:webview|webview_size", main_label, {{"width", 1280}, {"height", 987}}, ""},
      {"plugin:webview|internal_toggle_devtools", main_label, nullptr, ""},
      {"plugin:app|version", {}, config.version.text(), ""},
      {"plugin:app|shell_version", {}, config.version.text(), ""},
      {"plugin:app|name", {}, config.product_name, ""},
      {"plugin:app|identifier", {}, config.identifier, ""},
      {"plugin:app|bundle_type", {}, nullptr, ""},
      {"plugin:app|register_listener", {{"event", "back-button"}, {"handler", 3}}, nullptr, ""},
      {"plugin:app|remove_listener", {{"event", "back-button"}, {"handler", 3}}, nullptr, ""},
      {"plugin:path|resolve_directory", {{"directory", 21}}, h, ""},
      {"plugin:path|resolve_directory",
       {{"directory", 6}, {"path", "a/../b.pdf"}},
       h + "/Documents/b.pdf",
       ""},
      {"plugin:path|resolve_directory",
       {{"directory", 14}},
       h + "/.local/share/" + config.identifier,
       ""},
      {"plugin:path|resolve_directory", {{"directory", 99}}, {}, "unknown path"},
      {"plugin:path|resolve", {{"paths", {"/tmp", "x", "../y/"}}}, "/tmp/y", ""},
      {"plugin:path|normalize", {{"path", "/a/./b//c/../d/"}}, "/a/b/d", ""},
      {"plugin:path|normalize", {{"path", ""}}, ".", ""},
      {"plugin:path|join", {{"paths", {"a", "b", "../c.pdf"}}}, "a/c.pdf", ""},
      {"plugin:path|join",
       {{"paths", {"a", 5}}},
       {},
       "invalid args `paths` for command `join`: a list of strings is expected"},
      {"plugin:path|dirname", {{"path", "/home/ann/file.pdf"}}, "/home/ann", ""},
      {"plugin:path|dirname", {{"path", "/"}}, {}, "Couldn't get the parent directory"},
      {"plugin:path|extname", {{"path", "/x/report.tar.PDF"}}, "PDF", ""},
      {"plugin:path|extname",
       {{"path", "/x/README"}},
       {},
       "Couldn't get the extension of the file"},
      {"plugin:path|basename", {{"path", "/x/report.pdf"}}, "report.pdf", ""},
      {"plugin:path|basename", {{"path", "/x/report.pdf"}, {"ext", ".pdf"}}, "report", ""},
      {"plugin:path|basename", {{"path", "/"}}, {}, "Couldn't get the basename"},
      {"plugin:path|is_absolute", {{"path", "/x"}}, true, ""},
      {"plugin:path|is_absolute", {{"path", "x/y"}}, false, ""},
      {"plugin:image|new",
       {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       {},
       "The image's bytes are not width x height RGBA pixels"},
      {"plugin:image|from_bytes",
       {{"bytes", {1, 2, 3}}},
       {},
       "The bytes are not an image this system can decode"},
      {"plugin:image|from_path",
       {{"path", "/etc/hostname"}},
       {},
       "Path is outside the allowed scope: /etc/hostname"},
      {"plugin:image|rgba", {{"rid", 999}}, {}, "Unknown resource id 999"},
      {"plugin:image|size", {{"rid", 999}}, {}, "Unknown resource id 999"},
      {"plugin:resources|close", {{"rid", 999}}, {}, "Unknown resource id 999"},
      {"plugin:event|emit", {{"event", "nobody-listens"}}, nullptr, ""},
      {"plugin:event|emit_to", {{"event", "nobody-listens"}}, nullptr, ""},
      {"plugin:event|listen", {{"event", "e"}, {"handler", 9}}, 1, ""},
      {"plugin:event|unlisten", {{"event", "e"}, {"eventId", 1}}, nullptr, ""},
  };
  // Collects the keys tried in this test, from the table and from the steps after it, for the
  // comparison at the end.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    covered.insert(c.key);
    const auto r = t.invoke(c.key, c.args);
    if (c.error.empty()) {
      // Fatal, so that a failed call does not go on to the parse below, which throws on text that
      // is not JSON.
      ASSERT_TRUE(r.ok) << c.key << " " << c.args << ": " << r.error;
      // Compared as parsed values, so neither key order nor 1 against 1.0 makes a difference.
      EXPECT_EQ(json::parse(r.value_json), c.value) << c.key << " " << c.args;
    } else {
      EXPECT_FALSE(r.ok) << c.key << " " << c.args;
      EXPECT_EQ(r.error, c.error) << c.key << " " << c.args;
    }
  }

  // Images kept under an id: made from pixels, from image bytes and from a
  // file, read back, closed.
  std::vector<json> images;
  // Three ways to the same picture: `new` takes the 8 pixel bytes with the size beside them, the
  // other two take the encoded form with its header. The checks in the loop are therefore the same
  // for all.
  for (const auto& [key, args] : std::vector<std::pair<std::string, json>>{
           {"plugin:image|new",
            {{"rgba", {255, 0, 0, 255, 0, 0, 255, 128}}, {"width", 2}, {"height", 1}}},
           {"plugin:image|from_bytes", {{"bytes", two_pixels}}},
           {"plugin:image|from_path", {{"path", picture.string()}}}}) {
    covered.insert(key);
    const auto made = t.invoke(key, args);
    ASSERT_TRUE(made.ok) << key << ": " << made.error;
    // Kept as JSON so that it can be passed back as an argument and dumped into the expected error
    // text unchanged.
    const json rid = json::parse(made.value_json);
    EXPECT_EQ(json::parse(t.invoke("plugin:image|size", {{"rid", rid}}).value_json),
              json({{"width", 2}, {"height", 1}}))
        << key;
    // The second pixel is blue 255 with alpha 128. It must come back as 255; storing colours
    // multiplied by alpha would give 128.
    EXPECT_EQ(json::parse(t.invoke("plugin:image|rgba", {{"rid", rid}}).value_json),
              json({255, 0, 0, 255, 0, 0, 255, 128}))
        << key;
    images.push_back(rid);
  }
  // Equal pictures still get separate ids, so closing one leaves the others alone.
  EXPECT_EQ(std::set<json>(images.begin(), images.end()).size(), 3u);
  ASSERT_TRUE(t.invoke("plugin:resources|close", {{"rid", images[0]}}).ok);
  EXPECT_EQ(t.invoke("plugin:image|size", {{"rid", images[0]}}).error,
            "Unknown resource id " + images[0].dump());
  // The page goes: its images go too.
  t.app->handle_page_load();
  // The third image was not closed by hand, so its id can only have become unknown through the
  // page load.
  EXPECT_EQ(t.invoke("plugin:image|rgba", {{"rid", images[2]}}).error,
            "Unknown resource id " + images[2].dump());

  // The maximize toggle restores the maximized window, and maximizes again.
  covered.insert("plugin:window|internal_toggle_maximize");
  // The state starts maximized, so the first toggle must give false and the second true. A command
  // that always sets the same state fails one of the rounds.
  for (const bool maximized : {false, true}) {
    ASSERT_TRUE(t.invoke("plugin:window|internal_toggle_maximize", main_label).ok);
    EXPECT_EQ(t.invoke("plugin:window|is_maximized", main_label).value_json,
              maximized ? "true" : "false");
  }

  // No menu and no tray icon: each of their commands says so.
  for (const auto& [key, grants] : t.handle.context().authority.allowed) {
    // Keys come from the authority, not from a list here, so a newly granted menu or tray command
    // is tried as well.
    const bool menu = key.starts_with("plugin:menu|");
    if (!menu && !key.starts_with("plugin:tray|")) continue;
    covered.insert(key);
    // One argument set does for all of them, because the answer is expected to be the same
    // whatever the command would otherwise need.
    EXPECT_EQ(t.invoke(key, {{"rid", 1}}).error, menu ? no_menu : no_tray) << key;
  }

  std::set<std::string> granted_core;
  for (const auto& [key, grants] : t.handle.context().authority.allowed) {
    // Takes the part between "plugin:", which is 7 characters, and the bar. In
    // "plugin:window|title" the bar is at 13, so 6 characters from position 7 give "window".
    const std::string plugin = key.substr(7, key.find('|') - 7);
    // Core plugins have their manifest under a "core:" name; grants of other plugins, such as the
    // file system, are left out here.
    if (t.handle.context().catalogue.contains("core:" + plugin)) granted_core.insert(key);
  }
  // A newly granted core command fails here until it gets a case above, and so does a case for a
  // core command whose grant was taken away.
  EXPECT_EQ(covered, granted_core);
}

}  // namespace
}  // namespace vantir::testing
