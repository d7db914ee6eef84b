/*
 * Sets the headers that tell browsers which pages may read an answer, and answers OPTIONS
 * requests. A route that restricts origins must call allow_page_origin before answer_preflight,
 * which otherwise admits any origin.
 */
#include "cors.h"

#include <algorithm>
#include <regex>

namespace vantir::services {

std::string request_host(const Request& req) {
  static const std::regex host_form(
      R"(^[A-Za-z0-9.\-]+(:\d{1,5})?$|^\[[0-9A-Fa-f:.]+\](:\d{1,5})?$)");
  // A missing Host reads as an empty string, which fails the pattern and so yields the local
  // address.
  const std::string host = req.get_header_value("Host");
  if (std::regex_match(host, host_form)) return host;
  return "127.0.0.1:" + std::to_string(req.local_port);
}

void allow_any_origin(Response& res) { res.set_header("Access-Control-Allow-Origin", "*"); }

bool allow_page_origin(const Request& req, Response& res, const std::vector<std::string>& allowed) {
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.get_header_value("Origin");
  // Set before the check, so refusals carry it too and caches keep answers to different origins
  // apart.
  res.set_header("Vary", "Origin");
  const std::string port = std::to_string(req.local_port);
  if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port &&
      std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) {
    return false;
  }
  res.set_header("Access-Control-Allow-Origin", origin);
  return true;
}

void answer_preflight(const Request& req, Response& res, bool cors, const std::string& methods) {
  res.status = 204;
  res.set_header("Allow", methods);
  if (!cors) return;
  // set_header adds rather than replaces, and browsers reject an answer that names two origins.
  if (!res.has_header("Access-Control-Allow-Origin")) allow_any_origin(res);
  res.set_header("Access-Control-Allow-Methods", methods);
  const std::string wanted = req.get_header_value("Access-Control-Request-Headers");
  if (!wanted.empty()) res.set_header("Access-Control-Allow-Headers", wanted);
  // In seconds: a browser may reuse this answer for up to ten minutes.
  res.set_header("Access-Control-Max-Age", "600");
}

RouteHandler with_preflight(std::string methods, RouteHandler handler, bool cors) {
  return [methods = std::move(methods), handler = std::move(handler), cors](const RouteRequest& rr,
                                                                            Response& res) {
    if (rr.req.method == "OPTIONS") return answer_preflight(rr.req, res, cors, methods);
    handler(rr, res);
  };
}

}  // namespace vantir::services
