// Start-up files and links: what the command line names reaches the page as
// events (announced by delivery threads) and through the hand-off commands.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace vantir::commands {

inline constexpr std::string_view kDeepLinkPrefix = "vantirpdf://";

// Removes every "vantirpdf://" (plain substring, exact case).
std::string strip_deep_link_scheme(std::string_view text);
// Trims Unicode white space, drops one pair of enclosing double quotes, then a
// leading "\\?\".
std::string normalize_path_argument(std::string_view text);

// The local path a file URL names ("file:///home/ann/My%20Report.pdf",
// "file://localhost/…", "file:/…"), percent-decoded; nothing when the text is
// no file URL or names a file on another host (or a name the system cannot
// take, such as one holding "%00").
std::optional<std::string> file_url_path(std::string_view text);

struct LinkArgument {
  std::string argument;  // as given
  std::string content;   // without the scheme
};
struct ScannedArguments {
  std::vector<LinkArgument> links;
  std::vector<std::string> paths;  // accepted .pdf/.vpdf/.md paths, in order
};
// Scans the command line (the program path first, skipped). Arguments that
// are not valid UTF-8 are neither links nor paths and are skipped.
ScannedArguments scan_arguments(const std::vector<std::string>& command_line);

// The start-up hook: emits "deep-link" for each link and queues the paths.
void handle_startup_arguments(shell::AppHandle& app);
// Appends to `pending_files` and starts a detached delivery thread.
void queue_startup_files(const shell::AppHandle& app, const std::vector<std::string>& paths);
// The body of a delivery thread.
void deliver_startup_files(const shell::AppHandle& app, const std::vector<std::string>& paths);

// The hand-off commands.
nlohmann::json check_file_associations(shell::AppHandle& app);
std::optional<std::string> get_pending_file();
void mark_file_processed();
void frontend_ready(shell::AppHandle& app);

// Test hooks: the delivery threads' sleep, and a fresh process-wide state.
void set_delivery_sleep_for_tests(std::function<void(std::chrono::milliseconds)> sleep);
void reset_startup_state_for_tests();
bool file_processed_for_tests();

}  // namespace vantir::commands
