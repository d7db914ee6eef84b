/*
 * Picks the handler for a request by comparing the decoded segments of its raw target with the
 * prefixes of the routes. Routes and body limits are both kept longest prefix first, so the first
 * match is the most specific one. body_limit is a separate lookup that needs only the target, so a
 * server can ask it before the body is read. Requests that match no route go to the fallback if
 * they are GET or HEAD.
 */
#include "router.h"

#include <algorithm>
#include <cstdint>

namespace vantir::services {
namespace {

// Whole segments are compared, so the prefix {"ab"} matches /ab/c but not /abc. An empty prefix
// matches every target.
bool starts_with(const std::vector<std::string>& segments, const std::vector<std::string>& prefix) {
  if (prefix.size() > segments.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), segments.begin());
}

std::string allow_header(const std::set<std::string>& methods) {
  std::string out;
  for (const auto& m : methods) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  // HEAD is served wherever GET is, so it is named even if the route did not list it: {GET, POST}
  // gives "GET, POST, HEAD".
  if (methods.count("GET") && !methods.count("HEAD")) out += ", HEAD";
  return out;
}

}  // namespace

bool is_served_method(const std::string& method) {
  static const std::set<std::string> served = {"GET",   "HEAD",   "POST",   "PUT",
                                               "PATCH", "DELETE", "OPTIONS"};
  return served.count(method) > 0;
}

std::string status_text(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error " + std::to_string(status);
  }
}

void send_text(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void Router::add(std::vector<std::string> prefix, std::set<std::string> methods,
                 RouteHandler handler) {
  routes_.push_back({std::move(prefix), std::move(methods), std::move(handler)});
  // The sort is stable, so among prefixes of equal length the one added first is tried first.
  std::stable_sort(routes_.begin(), routes_.end(), [](const Route& a, const Route& b) {
    return a.prefix.size() > b.prefix.size();
  });
}

void Router::limit_body(std::vector<std::string> prefix, size_t bytes) {
  body_limits_.emplace_back(std::move(prefix), bytes);
  std::stable_sort(body_limits_.begin(), body_limits_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

size_t Router::body_limit(std::string_view raw_target) const {
  const Target target = parse_target(raw_target);
  // A target that does not parse gets no limit here; dispatch answers it with 400 or 403 before
  // any route sees it.
  if (target.error != TargetError::kNone) return SIZE_MAX;
  for (const auto& [prefix, bytes] : body_limits_) {
    if (starts_with(target.segments, prefix)) return bytes;
  }
  return SIZE_MAX;
}

void Router::set_fallback(RouteHandler handler) { fallback_ = std::move(handler); }

void Router::dispatch(const Request& req, Response& res) const {
  if (!is_served_method(req.method)) {
    res.status = 501;
    return;
  }
  Target target = parse_target(req.target);
  res.set_header("X-Content-Type-Options", "nosniff");
  switch (target.error) {
    case TargetError::kNone:
      break;
    case TargetError::kDotDot:
      return send_text(res, 403, "Forbidden");
    default:
      return send_text(res, 400, "Bad Request");
  }
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  for (const auto& route : routes_) {
    if (!starts_with(target.segments, route.prefix)) continue;
    // The first matching prefix decides: a method it lacks is answered 405 even if a shorter
    // prefix would take it.
    if (!route.methods.count(method)) {
      res.set_header("Allow", allow_header(route.methods));
      return send_text(res, 405, "Method Not Allowed");
    }
    // Holds references to `req` and the local `target`, so a handler must not keep it beyond its
    // call. Below the prefix {"v1"}, the segments {"v1", "a", "b"} leave `rest` as {"a", "b"}.
    RouteRequest rr{req, target,
                    std::vector<std::string>(target.segments.begin() + route.prefix.size(),
                                             target.segments.end())};
    return route.handler(rr, res);
  }
  if (method != "GET" || !fallback_) {
    res.set_header("Allow", "GET, HEAD");
    return send_text(res, method == "GET" ? 404 : 405,
                     method == "GET" ? "Not Found" : "Method Not Allowed");
  }
  fallback_(RouteRequest{req, target, target.segments}, res);
}

}  // namespace vantir::services
