/*
 * Holds the helpers that the site's handlers share for lowering text, listing folders, encoding
 * addresses and writing replies. send_doc() looks the path up below the folder before it sends
 * anything, and turns each failed lookup into a plain text error.
 */
#include "site_answers.h"

#include <algorithm>
#include <cctype>

#include "lib/http/cors.h"
#include "lib/http/file_response.h"

namespace vantir::services {

using nlohmann::json;

// Bytes outside A to Z stay as they are, UTF-8 sequences included, and the length does not change,
// so offsets remain valid in the original text.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::filesystem::directory_entry> files_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::directory_entry> out;
  std::error_code ec;
  if (dir.empty()) return out;
  // With the error code, a folder that cannot be opened yields an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) out.push_back(entry);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

std::string url_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned for isalnum() and for the shift that picks the hex digit: "é" in
  // UTF-8 becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void send_json(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_doc(const RouteRequest& rr, Response& res, const std::filesystem::path& dir,
              const std::vector<std::string>& segments) {
  allow_any_origin(res);
  res.set_header("Cache-Control", "no-store");
  if (dir.empty() || segments.empty()) return send_text(res, 404, "Not Found");
  LookupResult found = lookup_below(dir, segments);
  // A path that resolves outside the folder gets 403, unlike a missing one.
  if (found.kind == Lookup::kOutside) return send_text(res, 403, "Forbidden");
  if (found.kind != Lookup::kFile || !send_file(rr.req, res, found.path)) {
    send_text(res, 404, "Not Found");
  }
}

std::string request_origin(const Request& req) { return "http://" + request_host(req); }

}  // namespace vantir::services
