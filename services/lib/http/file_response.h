// Safe lookup of files below a root folder and answering them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "message.h"

namespace vantir::services {

enum class Lookup {
  kFile,       // a regular file inside the root
  kDirectory,  // a directory inside the root
  kMissing,    // nothing there (or not a regular file)
  kOutside,    // exists, but resolves (through a symlink) outside the root
};

struct LookupResult {
  Lookup kind = Lookup::kMissing;
  std::filesystem::path path;  // canonical, for kFile and kDirectory
};

// Canonical form of a root folder, or nullopt when it is not a directory.
std::optional<std::filesystem::path> canonical_root(const std::filesystem::path& dir);

// True when `path` equals `root` or lies below it, compared component by
// component (so "/srv/web-evil" is not inside "/srv/web"). Both canonical.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// Resolves decoded segments (no "/", "\", ".." or NUL in any of them, as
// parse_target guarantees) below a canonical root, following symlinks and
// checking that the result stays inside the root.
LookupResult lookup_below(const std::filesystem::path& root,
                          const std::vector<std::string>& segments);

// Answers the file with its media type, Content-Length and body (streamed
// from disk; HEAD gets the headers only; byte ranges as the server cuts them,
// a range outside the file is 416). False when it cannot be opened.
bool send_file(const Request& req, Response& res, const std::filesystem::path& file);

}  // namespace vantir::services
