/*
 * Finds files and deep links on the command line and brings them to the page. scan_arguments sorts
 * and cleans the arguments. queue_startup_files then offers each file in two ways: in a queue that
 * the page empties through get_pending_file, and by a detached thread that repeats events until
 * mark_file_processed is called or its attempts run out. The queue, the processed flag and the
 * replaceable sleep function live in one process-wide state, each under its own mutex. The locks
 * are never nested, and none is held while sleeping or emitting.
 */
#include "commands/startup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/file_commands.h"
#include "shell/output.h"
#include "shell/percent_decode.h"

namespace vantir::commands {

using nlohmann::json;
using shell::write_line;

namespace {

// Process-wide; allocated once and never destroyed, since detached delivery
// threads may still read the flag while the process ends.
struct StartupState {
  std::mutex pending_mutex;
  std::deque<std::string> pending_files;
  std::mutex processed_mutex;
  // Stays true for the rest of the process once set, apart from the reset for tests, so a delivery
  // started later stops at its first attempt.
  bool file_processed = false;
  std::mutex sleep_mutex;
  // Empty in normal use, which means a real sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
};

StartupState& state() {
  static auto* s = new StartupState;
  return *s;
}

void delivery_sleep(std::chrono::milliseconds duration) {
  // Copied under the lock and called outside it, so a long wait does not hold up a thread that
  // wants to set the function.
  std::function<void(std::chrono::milliseconds)> sleep;
  {
    std::lock_guard lock(state().sleep_mutex);
    sleep = state().sleep;
  }
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

bool read_processed() {
  std::lock_guard lock(state().processed_mutex);
  return state().file_processed;
}

// Decodes one code point at `i`; false for invalid UTF-8.
bool decode_utf8(std::string_view s, std::size_t i, char32_t* cp, std::size_t* len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return false;
  // Keeps the payload bits of the lead byte; each following byte adds six more. 0xC3 0xA9 gives 3,
  // then 3 * 64 + 0x29 = 0xE9.
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // The smallest code point for each length, indexed by n. It refuses overlong forms: 0xC0 0xAF
  // decodes to 0x2F, which is below 0x80 and needs one byte only. Surrogates and values past
  // 0x10FFFF are refused as well.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  *cp = c;
  *len = static_cast<std::size_t>(n);
  return true;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    std::size_t n;
    if (!decode_utf8(s, i, &c, &n)) return false;
    i += n;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Works on whole code points, as a space such as U+3000 takes three bytes. Invalid UTF-8 at either
// end stops the trimming there. The result is a view into the caller's text.
std::string_view trim_unicode(std::string_view s) {
  // Leading.
  while (!s.empty()) {
    char32_t c;
    std::size_t n;
    if (!decode_utf8(s, 0, &c, &n) || !is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  // Trailing: find the start of the last code point.
  while (!s.empty()) {
    // Steps back over continuation bytes to the lead byte: for "a" followed by 0xE3 0x80 0x80 it
    // stops at 0xE3. The length test below makes sure that the code point found really reaches the
    // end.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    std::size_t n;
    if (!decode_utf8(s, start, &c, &n) || start + n != s.size() || !is_unicode_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

// Bytes outside A to Z stay as they are, so UTF-8 text survives and the length does not change.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// This machine's name in lower case: a file URL may name it instead of
// "localhost".
std::string local_host_name() {
  char name[256] = {0};
  // One byte is kept back, so the zeroed buffer stays terminated even if the name is cut. The
  // fallback adds nothing new, as file_url_path accepts "localhost" anyway.
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return lower_ascii(name);
}

// Compares endings without regard to ASCII case, so "A.PDF" is accepted. Only the name is judged;
// the file need not exist.
bool accepted_ending(std::string_view path) {
  const std::string lower = lower_ascii(path);
  for (std::string_view ext : {".pdf", ".vpdf", ".md"}) {
    if (lower.size() >= ext.size() &&
        lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) {
      return true;
    }
  }
  return false;
}

bool is_file_url(std::string_view text) {
  return text.size() >= 5 && lower_ascii(text.substr(0, 5)) == "file:";
}

}  // namespace

std::optional<std::string> file_url_path(std::string_view text) {
  if (!is_file_url(text)) return std::nullopt;
  std::string_view rest = text.substr(5);
  // A query or fragment is no part of the file's name (a "?" or "#" in the
  // name itself arrives escaped).
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string host = lower_ascii(rest.substr(0, slash));
    // A host without a slash after it names no file.
    if (slash == std::string_view::npos) return std::nullopt;
    if (!host.empty() && host != "localhost" && host != local_host_name()) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;
  std::string path = shell::percent_decode(rest);
  // "%00" would cut the name short for the system; "%2F" stays a separator,
  // as in any file URL.
  if (path.find('\0') != std::string::npos || !valid_utf8(path)) return std::nullopt;
  return path;
}

// Removes the prefix wherever it occurs, not only at the start: with P for the prefix, "PaPb"
// becomes "ab". The prefix must not be empty, or `i` would stop advancing.
std::string strip_deep_link_scheme(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t found = text.find(kDeepLinkPrefix, i);
    if (found == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, found - i));
    i = found + kDeepLinkPrefix.size();
  }
  return out;
}

// The order matters: quotes are recognised only once outer spaces are gone, and the "\\?\" prefix
// only once the quotes are. Spaces inside the quotes are kept, and a single quote character alone
// is left as it is.
std::string normalize_path_argument(std::string_view text) {
  std::string_view s = trim_unicode(text);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  if (s.starts_with("\\\\?\\")) s.remove_prefix(4);
  return std::string(s);
}

ScannedArguments scan_arguments(const std::vector<std::string>& command_line) {
  ScannedArguments out;
  // Starts at 1, since entry 0 is the program's own name.
  for (std::size_t i = 1; i < command_line.size(); ++i) {
    const std::string& arg = command_line[i];
    // Such text could not be passed on to the page, as the JSON library refuses to write invalid
    // UTF-8.
    if (!valid_utf8(arg)) continue;
    if (arg.starts_with(kDeepLinkPrefix)) {
      out.links.push_back({arg, strip_deep_link_scheme(arg)});
      continue;
    }
    std::string path = normalize_path_argument(arg);
    // Launchers hand files over as file URLs (the menu entry's %u).
    if (auto named = file_url_path(path)) path = std::move(*named);
    // Judged after the URL is decoded, so a query behind the name does not hide the ending.
    if (!accepted_ending(path)) continue;
    // A name relative to the folder the program was started in ("vantirpdf
    // report.pdf") means that folder's file: the page and the read command
    // work with absolute paths only.
    if (!path.empty() && path.front() != '/' && !is_file_url(path)) {
      std::error_code error;
      const std::filesystem::path cwd = std::filesystem::current_path(error);
      // If the current folder cannot be found, the name stays relative. The join does not tidy the
      // path: "../a.pdf" keeps its "..".
      if (!error) path = (cwd / path).string();
    }
    out.paths.push_back(std::move(path));
  }
  return out;
}

void handle_startup_arguments(shell::AppHandle& app) {
  const ScannedArguments scanned = scan_arguments(app.command_line());
  for (const auto& link : scanned.links) {
    (void)app.emit("deep-link", link.content);  // the page has no listener yet: dropped quietly
  }
  if (!scanned.paths.empty()) queue_startup_files(app, scanned.paths);
}

void queue_startup_files(const shell::AppHandle& app, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  {
    // Queued before the thread starts, so the page can fetch the files without waiting for the
    // events.
    std::lock_guard lock(state().pending_mutex);
    for (const auto& p : paths) state().pending_files.push_back(p);
  }
  try {
    // The thread outlives this call, so it captures the handle and the list by value.
    std::thread([app, paths] { deliver_startup_files(app, paths); }).detach();
  } catch (const std::system_error&) {
    shell::write_error_line("failed to spawn thread");
    // Ends the process at once, without running destructors or exit handlers.
    std::_Exit(101);
  }
}

void deliver_startup_files(const shell::AppHandle& app, const std::vector<std::string>& given) {
  using std::chrono::milliseconds;
  write_line("Waiting for frontend to be ready...");
  delivery_sleep(milliseconds(3000));
  // A file the page could never read is not offered again and again: it is
  // left out once, with a line saying why (the page tells the user when it
  // tries it itself).
  const std::vector<std::string> named = scan_arguments(app.command_line()).paths;
  std::vector<std::string> paths;
  for (const auto& path : given) {
    if (auto problem = startup_file_problem(path, named)) {
      write_line("Not announcing " + path + ": " + *problem);
    } else {
      paths.push_back(path);
    }
  }
  // The waits add up to 5 * 2 s + 10 * 1 s + 15 * 0.5 s = 27.5 s, after the first 3 s. If no path
  // passed the check, there is no attempt at all.
  for (int attempt = 1; attempt <= 30 && !paths.empty(); ++attempt) {
    // Looked at once per attempt, before the wait; a flag set during the wait takes effect in the
    // next attempt.
    if (read_processed()) {
      write_line("File already processed, stopping attempts");
      break;
    }
    delivery_sleep(milliseconds(attempt <= 5 ? 2000 : attempt <= 15 ? 1000 : 500));
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // The position counts within the filtered list, so if the first file given was left out, the
      // next one is announced as "file-opened".
      const char* event = i == 0 ? "file-opened" : "additional-file-opened";
      if (auto error = app.emit(event, paths[i])) {
        write_line("Attempt " + std::to_string(attempt) + ": Failed to emit event: " + *error);
        // One failed event does not stop the others; the next attempt tries this path again.
        continue;
      }
      write_line("Attempt " + std::to_string(attempt) + ": Successfully emitted " + event +
                 " for " + paths[i]);
      (void)app.emit("startup-file-ready", paths[i]);
    }
    (void)app.emit("debug-info", "File loading attempt " + std::to_string(attempt) + " of 30");
  }
  write_line("File loading attempts completed");
}

// Gives the paths found as a JSON array, empty if there are none, and emits the deep links again
// on the way. The queue is not touched, so the same files may also come out of get_pending_file.
json check_file_associations(shell::AppHandle& app) {
  const ScannedArguments scanned = scan_arguments(app.command_line());
  for (const auto& link : scanned.links) {
    write_line("[check_file_associations] Found deep link: " + link.argument);
    write_line("[check_file_associations] Deep link content: " + link.content);
    if (auto error = app.emit("deep-link", link.content)) {
      write_line("[check_file_associations] Failed to emit deep-link event: " + *error);
    } else {
      write_line("[check_file_associations] Successfully emitted deep-link event");
    }
  }
  return json(scanned.paths);
}

// Hands out the oldest path and removes it under one lock, so two calls never get the same entry.
std::optional<std::string> get_pending_file() {
  std::lock_guard lock(state().pending_mutex);
  if (state().pending_files.empty()) return std::nullopt;
  std::string path = std::move(state().pending_files.front());
  state().pending_files.pop_front();
  return path;
}

void mark_file_processed() {
  std::lock_guard lock(state().processed_mutex);
  state().file_processed = true;
}

void frontend_ready(shell::AppHandle& app) {
  write_line("Frontend is ready to receive events");
  std::vector<std::string> waiting;
  {
    // The lock ends with this block, because queue_startup_files takes the same mutex and would
    // otherwise deadlock.
    std::lock_guard lock(state().pending_mutex);
    waiting.assign(state().pending_files.begin(), state().pending_files.end());
    state().pending_files.clear();
  }
  if (waiting.empty()) return;
  write_line("Frontend ready - processing " + std::to_string(waiting.size()) + " pending files");
  queue_startup_files(app, waiting);
}

// An empty function brings the real sleep back. A wait already in progress keeps the function it
// copied.
void set_delivery_sleep_for_tests(std::function<void(std::chrono::milliseconds)> sleep) {
  std::lock_guard lock(state().sleep_mutex);
  state().sleep = std::move(sleep);
}

// Clears the queue and the flag one after the other, not as a single step; the sleep function
// stays set.
void reset_startup_state_for_tests() {
  {
    std::lock_guard lock(state().pending_mutex);
    state().pending_files.clear();
  }
  std::lock_guard lock(state().processed_mutex);
  state().file_processed = false;
}

bool file_processed_for_tests() { return read_processed(); }

}  // namespace vantir::commands
