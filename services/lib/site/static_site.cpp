/*
 * Serves a web build from a folder and redirects a few download paths. For each request that
 * reaches the router's fallback, decide_static() maps the path to a file or an error without
 * touching the response; the handler then picks a compressed copy, compares entity tags, sends the
 * body and sets the cache headers. The chosen copy determines the tag and the body, while the
 * media type and cache lifetime follow the original file.
 */
#include "static_site.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "lib/http/file_response.h"
#include "lib/http/media_types.h"

namespace vantir::services {
namespace fs = std::filesystem;
namespace {

// A leading or a final dot does not count: ".env" and "name." have no extension, "v2.0" has one.
bool has_extension(const std::string& segment) {
  size_t dot = segment.rfind('.');
  return dot != std::string::npos && dot != 0 && dot + 1 < segment.size();
}

bool is_html(const fs::path& file) {
  auto ext = file.extension().string();
  return ext == ".html" || ext == ".htm";
}

bool wants_html(const Request& req) {
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

// The content codings the request accepts, by their q-values ("br;q=0" and
// absent ones are not accepted; "*" accepts the rest).
bool accepts_coding(const Request& req, const std::string& coding) {
  const std::string header = req.get_header_value("Accept-Encoding");
  bool star = false;
  size_t at = 0;
  while (at <= header.size()) {
    size_t comma = header.find(',', at);
    if (comma == std::string::npos) comma = header.size();
    std::string item = header.substr(at, comma - at);
    at = comma + 1;
    std::string name = item.substr(0, item.find(';'));
    auto trim = [](std::string& t) {
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    };
    trim(name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool refused = false;
    if (auto q = item.find(";"); q != std::string::npos) {
      std::string param = item.substr(q + 1);
      trim(param);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string value = param.substr(2);
        // A value of only zeros and dots means zero: "0" and "0.000" refuse the coding, "0.5" does
        // not. A parameter other than q leaves it accepted.
        refused = value.find_first_not_of("0.") == std::string::npos;
      }
    }
    // An entry naming the coding decides at once, while "*" is only remembered until the list
    // ends. With "*;q=0, gzip", gzip is accepted and br is not.
    if (name == coding) return !refused;
    if (name == "*") star = !refused;
  }
  return star;
}

// The precompressed copy beside `file` ("<file>.br"), when it is a regular
// file inside the root.
std::optional<fs::path> compressed_copy(const fs::path& root, const fs::path& file,
                                        const char* suffix) {
  std::error_code ec;
  // canonical() resolves symlinks and fails if the copy does not exist, so the check against the
  // root sees the real location.
  fs::path copy = fs::canonical(file.string() + suffix, ec);
  if (ec || !is_within(root, copy) || !fs::is_regular_file(copy, ec)) return std::nullopt;
  return copy;
}

// Control characters are refused because a line break could split the Location header. Browsers
// read "//host" and "/\host" as another host, so a path must have a different second character; a
// lone "/" is refused too.
bool is_redirect_target(const std::string& url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  if (url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0) return true;
  return url.size() > 1 && url[0] == '/' && url[1] != '/' && url[1] != '\\';
}

// A validator of the file as sent: its size and modification time, and the
// coding of the copy (each copy is its own representation).
std::optional<std::string> entity_tag(const fs::path& file, const std::string& coding) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  char text[96];
  // Size and time in nanoseconds are written in hex, inside the quotes that belong to the tag. A
  // brotli copy of 4096 bytes gives "1000-<time>-br", so it cannot share a tag with the plain
  // file.
  std::snprintf(text, sizeof text, "\"%llx-%llx%s%s\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                coding.empty() ? "" : "-", coding.c_str());
  return std::string(text);
}

// If-None-Match names the tag (or "*"); weak tags compare alike.
bool tag_matches(const std::string& header, const std::string& tag) {
  // Splitting at commas suits the tags made by entity_tag(), which contain none. Empty list items
  // are skipped, and an empty header matches nothing.
  size_t at = 0;
  while (at < header.size()) {
    size_t comma = header.find(',', at);
    if (comma == std::string::npos) comma = header.size();
    std::string item = header.substr(at, comma - at);
    at = comma + 1;
    const auto first = item.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    if (item == "*") return true;
    if (item.rfind("W/", 0) == 0) item = item.substr(2);
    if (item == tag) return true;
  }
  return false;
}

}  // namespace

void add_download_paths(Router& router, const std::string& extension_url) {
  const std::string downloads = "/downloads";
  // An unusable extension address falls back to the downloads page, so the link still leads
  // somewhere.
  const std::string extension = is_redirect_target(extension_url) ? extension_url : downloads;
  for (const auto& [path, to] :
       {std::pair{"download-for-windows", downloads}, std::pair{"download-for-mac", downloads},
        std::pair{"download-browser-extension", extension}}) {
    // (A structured binding is captured by copying it: older compilers
    // capture no binding itself.)
    router.add({path}, {"GET"}, [target = to](const RouteRequest& rr, Response& res) {
      // Anything after the registered path is refused instead of redirected.
      if (!rr.rest.empty()) return send_text(res, 404, "Not Found");
      res.set_redirect(target, 302);
    });
  }
}

StaticDecision decide_static(const fs::path& root, const Target& target, bool navigation) {
  const auto& segments = target.segments;
  auto fallback = [&]() -> StaticDecision {
    LookupResult index = lookup_below(root, {"index.html"});
    if (index.kind != Lookup::kFile) return {StaticKind::kNotFound, {}};
    return {StaticKind::kFallback, index.path};
  };
  // This comes before the lookup, so a route parameter with an encoded separator is not taken for
  // a file path.
  if (target.encoded_separator) return fallback();

  LookupResult found = lookup_below(root, segments);
  switch (found.kind) {
    case Lookup::kOutside:
      return {StaticKind::kForbidden, {}};
    case Lookup::kFile:
      return {StaticKind::kFile, found.path};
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

  // A directory without an index.html also arrives here: for "/guide" the file "guide.html" is
  // tried next, then the fallback.
  const bool extensionless = segments.empty() || !has_extension(segments.back());
  if (extensionless && !segments.empty()) {
    // Prerendered pages are written as "<route>.html".
    std::vector<std::string> as_html = segments;
    as_html.back() += ".html";
    LookupResult page = lookup_below(root, as_html);
    if (page.kind == Lookup::kOutside) return {StaticKind::kForbidden, {}};
    if (page.kind == Lookup::kFile) return {StaticKind::kFile, page.path};
  }
  // A last segment such as "v1.2" looks like a file name, so it gets the fallback only on a
  // navigation.
  if (extensionless || navigation) return fallback();
  return {StaticKind::kNotFound, {}};
}

void add_static_site(Router& router, fs::path root) {
  router.set_fallback([root = std::move(root)](const RouteRequest& rr, Response& res) {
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
    // The build keeps brotli and gzip copies of its text files: the one the
    // browser accepts is sent in place of the file (brotli first). Byte
    // ranges always address the file itself.
    const bool has_copies = compressed_copy(root, decision.file, ".br").has_value() ||
                            compressed_copy(root, decision.file, ".gz").has_value();
    // Vary is set even when the plain file is sent, for instance for a range, because a cache must
    // know that another request could get a different coding.
    if (has_copies) res.set_header("Vary", "Accept-Encoding");
    fs::path chosen = decision.file;
    std::string coding;
    if (has_copies && !rr.req.has_header("Range")) {
      for (const auto& [name, suffix] : {std::pair{"br", ".br"}, std::pair{"gzip", ".gz"}}) {
        if (!accepts_coding(rr.req, name)) continue;
        if (auto copy = compressed_copy(root, decision.file, suffix)) {
          chosen = *copy;
          coding = name;
          break;
        }
      }
    }
    // The tag is taken from the file actually sent, so a client holding the gzip copy is not told
    // that its brotli copy is current.
    const auto tag = entity_tag(chosen, coding);
    // A revisit that holds the same representation gets no body again.
    if (tag && rr.req.has_header("If-None-Match") &&
        tag_matches(rr.req.get_header_value("If-None-Match"), *tag)) {
      // No body is sent, but the ETag and Cache-Control below are still set.
      res.status = 304;
    } else if (!send_file(rr.req, res, chosen)) {
      return send_text(res, 404, "Not Found");
    } else if (!coding.empty()) {
      // The type must be that of "app.js", not of the copy "app.js.br", so the one already set is
      // removed first.
      res.headers.erase("Content-Type");
      res.set_header("Content-Type", media_type_for(decision.file.filename().string()));
      res.set_header("Content-Encoding", coding);
    }
    if (tag && res.status < 400) res.set_header("ETag", *tag);
    // Hashed build files never change; everything else is revalidated.
    const bool immutable = rr.target.segments.size() > 2 && rr.target.segments[0] == "_app" &&
                           rr.target.segments[1] == "immutable" &&
                           decision.kind == StaticKind::kFile;
    // The lifetime is one year (365 * 86400 seconds). It needs a file of its own below
    // "_app/immutable/"; the fallback page and HTML files can change under the same address and
    // must be revalidated.
    if (immutable && !is_html(decision.file)) {
      res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    } else {
      res.set_header("Cache-Control", "no-cache");
    }
  });
}

}  // namespace vantir::services
