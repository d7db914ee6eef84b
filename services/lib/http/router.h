// One dispatcher in front of every module. It matches routes on our own
// segment-wise decoding of the raw target, not on the decoded path, where
// "%2F" has become "/" (see http_target.h).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_target.h"
#include "message.h"

namespace vantir::services {

// `rest` holds the decoded segments after the route's prefix.
struct RouteRequest {
  const Request& req;
  const Target& target;
  std::vector<std::string> rest;
};

using RouteHandler = std::function<void(const RouteRequest&, Response&)>;

class Router {
 public:
  // Serves every request whose path begins with `prefix` (decoded segments)
  // and whose method is one of `methods` ("GET" also admits HEAD). Longer
  // prefixes win over shorter ones.
  void add(std::vector<std::string> prefix, std::set<std::string> methods, RouteHandler handler);
  // Bodies of requests below `prefix` are refused beyond `bytes` (413,
  // before they are read); the longest matching prefix decides.
  void limit_body(std::vector<std::string> prefix, size_t bytes);
  // The body limit of a raw request target; SIZE_MAX when no route set one.
  size_t body_limit(std::string_view raw_target) const;
  // Serves GET/HEAD requests that no route took.
  void set_fallback(RouteHandler handler);

  // Answers a request; a method no route is served with is 501.
  void dispatch(const Request& req, Response& res) const;

 private:
  struct Route {
    std::vector<std::string> prefix;
    std::set<std::string> methods;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
  std::vector<std::pair<std::vector<std::string>, size_t>> body_limits_;
  RouteHandler fallback_;
};

// True for the methods routes are served with (GET, HEAD, POST, PUT, PATCH,
// DELETE, OPTIONS); every other method is answered 501 Not Implemented,
// whatever the path, as HTTP asks of a method the server does not implement.
bool is_served_method(const std::string& method);

// The reason phrase of an HTTP status ("Payload Too Large").
std::string status_text(int status);

// A short plain-text answer.
void send_text(Response& res, int status, const std::string& text);

}  // namespace vantir::services
