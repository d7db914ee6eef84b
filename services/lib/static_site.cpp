/*
 * Answers requests that reach the router's fallback from a folder holding a web build.
 * decide_static() turns the parsed path into a file or an error and leaves the response alone; the
 * handler sends the result and chooses how long it may be cached.
 */
#include "static_site.h"

#include "file_response.h"

namespace vantir::services {
namespace fs = std::filesystem;
namespace {

// The dot must have characters on both sides: "app.js" has an extension, ".env" and "name." have
// none.
bool has_extension(const std::string& segment) {
  size_t dot = segment.rfind('.');
  return dot != std::string::npos && dot != 0 && dot + 1 < segment.size();
}

bool is_html(const fs::path& file) {
  auto ext = file.extension().string();
  return ext == ".html" || ext == ".htm";
}

bool wants_html(const httplib::Request& req) {
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

}  // namespace

StaticDecision decide_static(const fs::path& root, const Target& target, bool navigation) {
  const auto& segments = target.segments;
  auto fallback = [&]() -> StaticDecision {
    LookupResult index = lookup_below(root, {"index.html"});
    if (index.kind != Lookup::kFile) return {StaticKind::kNotFound, {}};
    return {StaticKind::kFallback, index.path};
  };
  // Such a path is a client route with a link as parameter, so it skips the file lookup
  // altogether.
  if (target.encoded_separator) return fallback();

  LookupResult found = lookup_below(root, segments);
  switch (found.kind) {
    case Lookup::kOutside:
      return {StaticKind::kForbidden, {}};
    case Lookup::kFile:
      return {StaticKind::kFile, found.path};
    // A directory is answered by its index.html. Without one, the path goes on to the ".html" and
    // fallback steps below.
    case Lookup::kDirectory: {
      std::vector<std::string> with_index = segments;
      with_index.push_back("index.html");
      LookupResult index = lookup_below(root, with_index);
      if (index.kind == Lookup::kOutside) return {StaticKind::kForbidden, {}};
      if (index.kind == Lookup::kFile) return {StaticKind::kFile, index.path};
      break;
    }
    case Lookup::kMissing:
      break;
  }

  const bool extensionless = segments.empty() || !has_extension(segments.back());
  if (extensionless && !segments.empty()) {
    // Prerendered pages are written as "<route>.html".
    std::vector<std::string> as_html = segments;
    // The suffix goes on the last segment, so "a/b" is looked up as "a/b.html". A page that
    // resolves outside the root is refused, not replaced by the fallback.
    as_html.back() += ".html";
    LookupResult page = lookup_below(root, as_html);
    if (page.kind == Lookup::kOutside) return {StaticKind::kForbidden, {}};
    if (page.kind == Lookup::kFile) return {StaticKind::kFile, page.path};
  }
  // A missing path with an extension gets the fallback only on a navigation; a script or image
  // request gets 404.
  if (extensionless || navigation) return fallback();
  return {StaticKind::kNotFound, {}};
}

void add_static_site(Router& router, fs::path root) {
  router.set_fallback([root = std::move(root)](const RouteRequest& rr, httplib::Response& res) {
    StaticDecision decision = decide_static(root, rr.target, wants_html(rr.req));
    switch (decision.kind) {
      case StaticKind::kForbidden:
        return send_text(res, 403, "Forbidden");
      case StaticKind::kNotFound:
        return send_text(res, 404, "Not Found");
      case StaticKind::kFile:
      case StaticKind::kFallback:
        break;
    }
    // Sending can still fail after the lookup; returning here keeps the cache headers off that
    // 404.
    if (!send_file(rr.req, res, decision.file)) return send_text(res, 404, "Not Found");
    // Hashed build files never change; everything else is revalidated.
    const bool immutable = rr.target.segments.size() > 2 && rr.target.segments[0] == "_app" &&
                           rr.target.segments[1] == "immutable" &&
                           decision.kind == StaticKind::kFile;
    // HTML is excluded even below "_app/immutable/", and so is the fallback page, which is not a
    // kFile; both are revalidated on each use.
    if (immutable && !is_html(decision.file)) {
      res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    } else {
      res.set_header("Cache-Control", "no-cache");
    }
  });
}

}  // namespace vantir::services
