// The file-system plugin's confinement: which paths a call may touch, given
// the global and command scopes that the capability resolved for it.
//
// A scope entry is {"path": pattern} (optionally with "platform"). A pattern
// starts with a folder variable ("$HOME", "$DOCUMENT", ...) or is absolute;
// "*" matches within one path component, "**" any depth, "?" one character.
// Entries meant for another system ("macOS", "windows") do not apply here.
// A path is admitted when it is absolute, has no "." or ".." component, and
// its canonical form (every symbolic link resolved) matches an allow entry and
// no deny entry; the folder of each entry is resolved the same way, so a
// symbolic link that leads out of the scope is refused.
//
// Whatever the scopes say, nothing inside the program's folders is admitted:
// the folder the running program lies in and the folder it is installed to
// (~/.local/bin). A page that could write there could put a program of its
// own in place of ours.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"

namespace vantir::plugins {

// The folder a variable stands for ("HOME" -> "/home/ann"), or nothing when it
// is unknown or cannot be found on this machine.
using FolderResolver = std::function<std::optional<std::string>(std::string_view variable)>;

// The folders of this machine: HOME, the XDG data, config and cache folders,
// the XDG user folders (DOCUMENT, DESKTOP, DOWNLOAD, ...), RESOURCE and EXE
// (the program's folder), TEMP.
std::optional<std::string> system_folder(std::string_view variable);

// Glob match of a whole path against a pattern whose variables are replaced.
bool path_glob_matches(std::string_view pattern, std::string_view path);

struct ScopeDecision {
  std::optional<std::string> canonical;  // set when admitted
  std::string refusal;                   // when refused
};

enum class PathUse {
  kExisting,    // the entry must exist (reads, metadata, removal)
  kCreate,      // the entry may be new: its folder must exist (writes, mkdir)
  kCreateDeep,  // the entry and folders above it may be new (recursive mkdir)
};

// The program's folders, canonical: the running program's (EXE) and the
// install folder below HOME.
std::vector<std::string> program_folders(const FolderResolver& folders = system_folder);

// Whether the canonical path is one of the program's folders or holds one
// (its home folder, say): moving or removing it takes the program's folder
// along, so rename and remove refuse it.
bool holds_program_folder(std::string_view canonical,
                          const FolderResolver& folders = system_folder);

// Confines `path` to the scopes. The refusal names the path:
//   "Path is not absolute: <path>"
//   "Path has a relative component: <path>"
//   "Path does not exist: <path>: <system error>"
//   "Path is outside the allowed scope: <path>"
ScopeDecision confine_path(std::string_view path, const shell::ResolvedScope& scope, PathUse use,
                           const FolderResolver& folders = system_folder);

}  // namespace vantir::plugins
