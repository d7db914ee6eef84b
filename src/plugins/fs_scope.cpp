/*
 * Decides whether a path given by the page may be used, and in which resolved form. confine_path
 * turns the path into its canonical form, then compares that with the allow and deny patterns of
 * the global and the per-command scopes and with the program's own folders. Patterns may start
 * with a variable such as $HOME, which a FolderResolver turns into a folder; system_folder does so
 * from the environment, the user-dirs file and the location of the executable. Each pattern is cut
 * into tokens and matched by backtracking. Callers must work on the canonical path in the
 * decision, since that is the one that was checked.
 */
#include "plugins/fs_scope.h"

#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace vantir::plugins {

using nlohmann::json;

namespace {

// A value that doesn't start with "/" counts as unset, the empty one included, so callers fall
// back to their default and no relative folder gets into a pattern.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home() { return env("HOME"); }

// With XDG_CACHE_HOME unset and HOME=/home/u, xdg("XDG_CACHE_HOME", ".cache") gives
// "/home/u/.cache".
std::optional<std::string> xdg(const char* name, const char* below_home) {
  if (auto value = env(name)) return value;
  if (auto h = home()) return *h + "/" + below_home;
  return std::nullopt;
}

// XDG_<NAME>_DIR from $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/Documents"),
// else $HOME/<fallback>.
std::optional<std::string> user_dir(const std::string& name, const char* fallback) {
  const auto h = home();
  if (!h) return std::nullopt;
  if (const auto config = xdg("XDG_CONFIG_HOME", ".config")) {
    std::ifstream file(*config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_" + name + "_DIR=";
    while (std::getline(file, line)) {
      // Comment lines and other keys fail this test. A matching line whose value turns out not to
      // be absolute doesn't end the search; a later one may still be used.
      if (!line.starts_with(key)) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // 5 is the length of "$HOME": "$HOME/Documents" with a home of /home/u becomes
      // "/home/u/Documents". No other variable is expanded.
      if (value.starts_with("$HOME")) value = *h + value.substr(5);
      if (!value.empty() && value.front() == '/') return value;
    }
  }
  return *h + "/" + fallback;
}

std::optional<std::string> program_folder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string exe(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  // An executable directly under the root has its only slash at 0, where substr would give an
  // empty folder.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// realpath resolves every symbolic link and fails when a component is missing. It allocates the
// result, which is freed here once copied. The error is written on failure only.
std::optional<std::string> canonical(const std::string& path, int* error = nullptr) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// One piece of a pattern: literal text, "*", "**" or "?".
struct Token {
  enum Kind { kLiteral, kStar, kDoubleStar, kOne } kind;
  std::string text;
};

// Neighbouring literals are merged, so a folder and the plain text after it are compared in one
// step instead of one recursion per character.
void append_literal(std::vector<Token>& tokens, std::string_view text) {
  if (text.empty()) return;
  if (!tokens.empty() && tokens.back().kind == Token::kLiteral) {
    tokens.back().text.append(text);
  } else {
    tokens.push_back({Token::kLiteral, std::string(text)});
  }
}

void append_glob(std::vector<Token>& tokens, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        tokens.push_back({Token::kDoubleStar, {}});
        ++i;
      } else {
        tokens.push_back({Token::kStar, {}});
      }
    } else if (pattern[i] == '?') {
      tokens.push_back({Token::kOne, {}});
    } else {
      append_literal(tokens, pattern.substr(i, 1));
    }
  }
}

// Matches tokens from t on against path from p on, and succeeds only if both run out together, so
// a pattern must cover the whole path. p never exceeds path.size(), which substr below requires:
// each case moves on only over characters that are there.
bool match_tokens(const std::vector<Token>& tokens, std::size_t t, std::string_view path,
                  std::size_t p) {
  if (t == tokens.size()) return p == path.size();
  const Token& token = tokens[t];
  switch (token.kind) {
    case Token::kLiteral:
      return path.substr(p, token.text.size()) == token.text &&
             match_tokens(tokens, t + 1, path, p + token.text.size());
    case Token::kOne:
      return p < path.size() && path[p] != '/' && match_tokens(tokens, t + 1, path, p + 1);
    case Token::kStar:
      for (std::size_t q = p;; ++q) {
        if (match_tokens(tokens, t + 1, path, q)) return true;
        if (q == path.size() || path[q] == '/') return false;
      }
    case Token::kDoubleStar:
      for (std::size_t q = p; q <= path.size(); ++q) {
        if (match_tokens(tokens, t + 1, path, q)) return true;
      }
      return false;
  }
  return false;
}

// The pattern with its leading variable replaced by the (canonical) folder;
// nothing when the variable is unknown here.
std::optional<std::vector<Token>> expand(std::string_view pattern, const FolderResolver& folders) {
  std::vector<Token> tokens;
  if (pattern.starts_with("$")) {
    std::size_t end = 1;
    while (end < pattern.size() &&
           (std::isalnum(static_cast<unsigned char>(pattern[end])) || pattern[end] == '_')) {
      ++end;
    }
    const auto folder = folders(pattern.substr(1, end - 1));
    if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
    // The paths to be matched are canonical, so a folder reached through a link would never match
    // unless resolved too. A folder that can't be resolved is used as given.
    std::string base = canonical(*folder).value_or(*folder);
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    // The root folder followed by "/**" must not become "//**".
    std::string_view rest = pattern.substr(end);
    if (base == "/" && rest.starts_with("/")) base.clear();
    // Added as literal text, so a "*" or "?" in a real folder name isn't taken for a wildcard.
    append_literal(tokens, base);
    append_glob(tokens, rest);
  } else {
    if (!pattern.starts_with("/")) return std::nullopt;  // another system's form ("C:\**")
    append_glob(tokens, pattern);
  }
  return tokens;
}

bool applies_here(const json& entry) {
  if (!entry.is_object()) return false;
  if (!entry.contains("path") || !entry["path"].is_string()) return false;
  // An entry without a platform applies everywhere.
  if (entry.contains("platform")) {
    const json& platform = entry["platform"];
    if (!platform.is_string()) return false;
    const std::string name = platform.get<std::string>();
    if (name != "linux") return false;
  }
  return true;
}

// One matching entry is enough and an empty list matches nothing. Entries for another platform, or
// whose pattern can't be expanded here, are passed over.
bool any_matches(const std::vector<json>& entries, const std::string& path,
                 const FolderResolver& folders) {
  for (const json& entry : entries) {
    if (!applies_here(entry)) continue;
    const auto tokens = expand(entry["path"].get<std::string>(), folders);
    if (tokens && match_tokens(*tokens, 0, path, 0)) return true;
  }
  return false;
}

bool has_relative_component(std::string_view path) {
  std::size_t i = 0;
  // The bound includes path.size() so that an empty last part is handled like the others. "/a/.."
  // is cut into "", "a" and ".."; a name such as "..b" is no relative component.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(i, end - i);
    if (part == "." || part == "..") return true;
    i = end + 1;
  }
  return false;
}

// Component-wise: "/a/b" is within "/a" and "/a/b", never within "/a/bc".
bool is_within(std::string_view folder, std::string_view path) {
  if (folder == "/") return true;
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

std::vector<std::string> program_folders(const FolderResolver& folders) {
  std::vector<std::string> out;
  auto add = [&](const std::optional<std::string>& folder) {
    if (!folder || folder->empty() || folder->front() != '/') return;
    // A folder not made yet: its nearest existing parent resolved, and the
    // names below it as given.
    std::string above = std::filesystem::path(*folder).lexically_normal().string();
    while (above.size() > 1 && above.back() == '/') above.pop_back();
    std::string names;
    while (true) {
      if (auto resolved = canonical(above)) {
        // With /home/u/.local present but no bin in it, above ends as "/home/u/.local" and names
        // as "/bin", giving "/home/u/.local/bin". A root parent is dropped, or the result would
        // start with "//".
        out.push_back((*resolved == "/" && !names.empty() ? "" : *resolved) + names);
        return;
      }
      const std::size_t slash = above.rfind('/');
      if (slash == std::string::npos || above == "/") break;
      names = above.substr(slash) + names;
      above = slash == 0 ? "/" : above.substr(0, slash);
    }
    out.push_back(*folder);
  };
  add(folders("EXE"));
  if (auto h = folders("HOME")) add(*h + "/.local/bin");
  return out;
}

// Asks the reverse of the check in confine_path: whether a program folder lies at or below this
// path. "/home/u" holds "/home/u/.local/bin" although it isn't inside it, so removing or renaming
// it would take the program folder along.
bool holds_program_folder(std::string_view canonical_path, const FolderResolver& folders) {
  for (const auto& folder : program_folders(folders)) {
    if (is_within(canonical_path, folder)) return true;
  }
  return false;
}

std::optional<std::string> system_folder(std::string_view variable) {
  // Maps a pattern variable to the middle part of its XDG_..._DIR key and the folder name under
  // home used without such a line. The transparent comparator lets find take the string_view
  // directly.
  static const std::map<std::string, std::pair<std::string, const char*>, std::less<>> kUserDirs = {
      {"DOCUMENT", {"DOCUMENTS", "Documents"}},
      {"DESKTOP", {"DESKTOP", "Desktop"}},
      {"DOWNLOAD", {"DOWNLOAD", "Downloads"}},
      {"PICTURE", {"PICTURES", "Pictures"}},
      {"AUDIO", {"MUSIC", "Music"}},
      {"VIDEO", {"VIDEOS", "Videos"}},
      {"PUBLIC", {"PUBLICSHARE", "Public"}},
      {"TEMPLATE", {"TEMPLATES", "Templates"}}};
  if (variable == "HOME") return home();
  if (variable == "DATA" || variable == "LOCALDATA") return xdg("XDG_DATA_HOME", ".local/share");
  if (variable == "CONFIG") return xdg("XDG_CONFIG_HOME", ".config");
  if (variable == "CACHE") return xdg("XDG_CACHE_HOME", ".cache");
  if (variable == "RUNTIME") return env("XDG_RUNTIME_DIR");
  if (variable == "TEMP") return env("TMPDIR").value_or("/tmp");
  if (variable == "RESOURCE" || variable == "EXE") return program_folder();
  if (variable == "FONT") {
    if (auto data = xdg("XDG_DATA_HOME", ".local/share")) return *data + "/fonts";
    return std::nullopt;
  }
  if (auto user = kUserDirs.find(variable); user != kUserDirs.end()) {
    return user_dir(user->second.first, user->second.second);
  }
  return std::nullopt;
}

// Plain glob matching without variables: a leading "$" is ordinary text here.
bool path_glob_matches(std::string_view pattern, std::string_view path) {
  std::vector<Token> tokens;
  append_glob(tokens, pattern);
  return match_tokens(tokens, 0, path, 0);
}

ScopeDecision confine_path(std::string_view path, const shell::ResolvedScope& scope, PathUse use,
                           const FolderResolver& folders) {
  const std::string requested(path);
  ScopeDecision decision;
  // The system's calls end a path at its first NUL: "inside.txt\0.pdf" would
  // be checked as one name and opened as another.
  if (requested.find('\0') != std::string::npos) {
    decision.refusal = "Path contains a NUL character";
    return decision;
  }
  if (requested.empty() || requested.front() != '/') {
    decision.refusal = "Path is not absolute: " + requested;
    return decision;
  }
  // Refused before anything is resolved, because names that don't exist yet are appended
  // unresolved further down, and a ".." among them would lead out of the folder that was checked.
  if (has_relative_component(requested)) {
    decision.refusal = "Path has a relative component: " + requested;
    return decision;
  }
  int error = 0;
  std::optional<std::string> resolved = canonical(requested, &error);
  // Only a missing entry goes on; other errors, such as a denied search, leave the path unresolved
  // and are refused below.
  if (!resolved && use != PathUse::kExisting && error == ENOENT) {
    // A new entry: its folder must exist (for a deep one, some folder above
    // it); the new names are taken as given, they cannot be links.
    std::string trimmed = requested;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string folder = trimmed;
    std::string names;
    // For "/home/u/new/a.txt" with only /home/u present, the first pass has names "a.txt" and
    // fails on "/home/u/new"; the second has "new/a.txt" and resolves "/home/u". kCreate gives up
    // after the first pass, kCreateDeep climbs on. error is set anew by each failed attempt and
    // drives both the loop and the refusal text.
    do {
      const std::size_t slash = folder.rfind('/');
      names = folder.substr(slash + 1) + (names.empty() ? "" : "/" + names);
      folder = slash == 0 ? "/" : folder.substr(0, slash);
      if (auto parent = canonical(folder, &error)) {
        resolved = (*parent == "/" ? "" : *parent) + "/" + names;
        break;
      }
    } while (use == PathUse::kCreateDeep && error == ENOENT && folder != "/");
  }
  if (!resolved) {
    decision.refusal = "Path does not exist: " + requested + ": " + std::strerror(error);
    return decision;
  }
  // A single allow match, global or from one of the command's scopes, is enough; with no allow
  // entries nothing is admitted.
  const bool allowed = any_matches(scope.global.allow, *resolved, folders) || [&] {
    for (const auto& s : scope.command) {
      if (any_matches(s.allow, *resolved, folders)) return true;
    }
    return false;
  }();
  // Deny wins over allow, whichever scope it comes from. The program's folders and what lies below
  // them are denied as well, even where an allow pattern covers them.
  bool denied = any_matches(scope.global.deny, *resolved, folders);
  for (const auto& folder : program_folders(folders))
    denied = denied || is_within(folder, *resolved);
  for (const auto& s : scope.command) denied = denied || any_matches(s.deny, *resolved, folders);
  if (!allowed || denied) {
    decision.refusal = "Path is outside the allowed scope: " + requested;
    return decision;
  }
  // Set only here, so a caller can take an empty canonical as a refusal and read the reason from
  // the text.
  decision.canonical = std::move(resolved);
  return decision;
}

}  // namespace vantir::plugins
