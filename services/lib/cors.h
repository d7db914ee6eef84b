#pragma once

#include <httplib.h>

#include <string>

#include "router.h"

namespace vantir::services {

// Lets pages of any origin read the answer.
void allow_any_origin(httplib::Response& res);

// Answers an OPTIONS request: 204 with the allowed methods; with `cors` also
// the headers a browser's preflight looks for (request headers echoed).
void answer_preflight(const httplib::Request& req, httplib::Response& res, bool cors,
                      const std::string& methods);

// A route's handler that answers OPTIONS with `answer_preflight` (the allowed
// `methods`) and passes every other request to `handler`.
RouteHandler with_preflight(std::string methods, RouteHandler handler, bool cors = true);

}  // namespace vantir::services
