// The web build, served with the single-page fallback: a path without a file
// of its own gets "index.html", so loading any client route boots the app.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/http/http_target.h"
#include "lib/http/router.h"

namespace vantir::services {

enum class StaticKind {
  kFile,       // serve `file`
  kFallback,   // serve `file` (the root's index.html) for a client route
  kNotFound,   // 404
  kForbidden,  // 403: resolves outside the root
};

struct StaticDecision {
  StaticKind kind = StaticKind::kNotFound;
  std::filesystem::path file;
};

// Decides what answers a parsed, error-free target. `navigation` is true for
// requests that accept HTML (a browser loading a page).
//  - A file (or a directory's index.html, or "<path>.html" for an
//    extensionless path) inside the root is served.
//  - A symlink that leads outside the root is refused.
//  - A missing path falls back to index.html when it is a route: its last
//    segment has no extension, it is a navigation, or it carries an encoded
//    separator (a percent-encoded link as route parameter, "/pdf/<link>").
//    A missing asset such as "/_app/x.js" is a plain 404, so a module script
//    never receives HTML.
StaticDecision decide_static(const std::filesystem::path& root, const Target& target,
                             bool navigation);

// Registers the web build as the router's fallback.
void add_static_site(Router& router, std::filesystem::path root);

// The web deployment's download paths the home page's cards link to
// ("/download-for-windows", "/download-for-mac", "/download-browser-extension"),
// answered as a redirect to the downloads page, or for the extension to its
// own page when `extension_url` names one (an http(s) address or a path).
void add_download_paths(Router& router, const std::string& extension_url);

}  // namespace vantir::services
