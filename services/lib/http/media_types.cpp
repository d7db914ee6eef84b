/*
 * Maps the extension of a file name to a content type by a linear search of a fixed table, with an
 * octet stream as the answer when nothing matches.
 */
#include "media_types.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantir::services {
namespace {

// Module scripts and the PDF.js module worker are refused by browsers under
// any type but JavaScript, hence ".mjs" here too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"bcmap", "application/octet-stream"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
}};

}  // namespace

std::string media_type_for(std::string_view file_name) {
  size_t slash = file_name.find_last_of('/');
  // Directories are dropped first, so that a dot in one is not taken for an extension:
  // "v1.2/readme" has none.
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  size_t dot = file_name.rfind('.');
  // A name whose only dot leads it, such as ".html", counts as having no extension; "a.tar.gz" is
  // looked up as "gz".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Table keys must be lower case to match, and the array size must equal the number of rows: a
  // spare, empty row would match "name." and return an empty type.
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace vantir::services
