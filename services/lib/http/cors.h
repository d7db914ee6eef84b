#pragma once

#include <string>
#include <vector>

#include "message.h"
#include "router.h"

namespace vantir::services {

// The host and port the request names in its Host header when that is a
// plain name or address; else the address it came to (127.0.0.1:port). What
// is answered in addresses never carries a client's bytes of another form.
std::string request_host(const Request& req);

// Lets pages of any origin read the answer.
void allow_any_origin(Response& res);

// Lets only pages of the services' own address (http://127.0.0.1:PORT,
// http://localhost:PORT) and of `allowed` read the answer, naming the
// request's origin. False when the request comes from another page's origin
// (a request without Origin comes from no page and passes).
bool allow_page_origin(const Request& req, Response& res, const std::vector<std::string>& allowed);

// Answers an OPTIONS request: 204 with the allowed methods; with `cors` also
// the headers a browser's preflight looks for (request headers echoed, and
// any origin unless one was allowed already).
void answer_preflight(const Request& req, Response& res, bool cors, const std::string& methods);

// A route's handler that answers OPTIONS with `answer_preflight` (the allowed
// `methods`) and passes every other request to `handler`.
RouteHandler with_preflight(std::string methods, RouteHandler handler, bool cors = true);

}  // namespace vantir::services
