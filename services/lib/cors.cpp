/*
 * Sets the cross-origin headers and wraps route handlers so that OPTIONS is answered before the
 * handler is reached. The wrapper adds nothing to other replies, so a handler whose answers other
 * origins may read has to call allow_any_origin itself.
 */
#include "cors.h"

namespace vantir::services {

void allow_any_origin(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
}

void answer_preflight(const httplib::Request& req, httplib::Response& res, bool cors,
                      const std::string& methods) {
  res.status = 204;
  res.set_header("Allow", methods);
  if (!cors) return;
  allow_any_origin(res);
  res.set_header("Access-Control-Allow-Methods", methods);
  const std::string wanted = req.get_header_value("Access-Control-Request-Headers");
  if (!wanted.empty()) res.set_header("Access-Control-Allow-Headers", wanted);
  // Lets the browser reuse this answer for 600 seconds, ten minutes.
  res.set_header("Access-Control-Max-Age", "600");
}

RouteHandler with_preflight(std::string methods, RouteHandler handler, bool cors) {
  return [methods = std::move(methods), handler = std::move(handler), cors](
             const RouteRequest& rr, httplib::Response& res) {
    if (rr.req.method == "OPTIONS") return answer_preflight(rr.req, res, cors, methods);
    handler(rr, res);
  };
}

}  // namespace vantir::services
