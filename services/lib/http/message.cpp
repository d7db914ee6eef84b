/*
 * Gives handlers their lookups on a request and the setters that fill in a response. A lookup that
 * finds nothing returns an empty value or the caller's fallback instead of failing. A response
 * carries either a whole body or a provider with a length, and set_content drops a provider set
 * before it. Headers set here all pass through set_header, which silently leaves out those with a
 * line break.
 */
#include "message.h"

#include <strings.h>

namespace vantir::services {
namespace {

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

// Names that differ only in case are not less than each other either way, so an ordered container
// treats them as one key.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool Request::has_header(const std::string& name) const { return headers.count(name) > 0; }

// An absent header turns fallback into a string, so it must not be null.
std::string Request::get_header_value(const std::string& name, const char* fallback) const {
  const auto it = headers.find(name);
  return it == headers.end() ? fallback : it->second;
}

bool Request::has_param(const std::string& name) const { return params.count(name) > 0; }

std::string Request::get_param_value(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool Request::is_multipart_form_data() const {
  return get_header_value("Content-Type").rfind("multipart/form-data", 0) == 0;
}

bool Request::has_file(const std::string& name) const { return files.count(name) > 0; }

FormPart Request::get_file_value(const std::string& name) const {
  const auto it = files.find(name);
  return it == files.end() ? FormPart{} : it->second;
}

bool Response::has_header(const std::string& name) const { return headers.count(name) > 0; }

std::string Response::get_header_value(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void Response::set_header(const std::string& name, const std::string& value) {
  if (has_line_break(name) || has_line_break(value)) return;
  headers.emplace(name, value);
}

void Response::set_content(std::string content, const std::string& type) {
  body = std::move(content);
  content_provider = nullptr;
  content_length = 0;
  // emplace does not replace an existing entry, so without this the earlier type would remain.
  headers.erase("Content-Type");
  set_header("Content-Type", type);
}

void Response::set_content_provider(size_t length, const std::string& type,
                                    ContentProvider provider) {
  headers.erase("Content-Type");
  set_header("Content-Type", type);
  content_length = length;
  content_provider = length > 0 ? std::move(provider) : nullptr;
}

void Response::set_redirect(const std::string& location, int status_code) {
  // Checked before anything is set: set_header alone would drop the location, yet the status would
  // still become a redirect.
  if (has_line_break(location)) return;
  set_header("Location", location);
  status = status_code >= 300 && status_code < 400 ? status_code : 302;
}

}  // namespace vantir::services
