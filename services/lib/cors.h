#pragma once

#include <httplib.h>

#include <string>

namespace vantir::services {

// Lets pages of any origin read the answer.
void allow_any_origin(httplib::Response& res);

// Answers an OPTIONS request: 204 with the allowed methods; with `cors` also
// the headers a browser's preflight looks for (request headers echoed).
void answer_preflight(const httplib::Request& req, httplib::Response& res, bool cors,
                      const std::string& methods);

}  // namespace vantir::services
